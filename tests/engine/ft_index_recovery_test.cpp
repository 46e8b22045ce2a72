// Start-up recovery from task logs and lock files as a previous run can leave them: an
// interrupted batch, replayed account tasks, an unfinished backup, a damaged log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xapian.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "account/check_stamp.h"
#include "base/error_codes.h"
#include "e2e/e2e_fixture.h"
#include "engine/engine_test_util.h"
#include "engine/ft_index.h"
#include "os/thread_message.h"
#include "task/task_log_format.h"
#include "support/test_support.h"

using testsupport::TempDir;
using testsupport::u16;
using testsupport::waitUntil;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

FTDocument doc(const std::string& id, const std::string& data) { return enginetest::recordDocument(id, data); }

bool passesFullCheck(const std::string& directory) {
    try {
        return Xapian::Database::check(directory, 0, nullptr) == 0;
    } catch (const Xapian::Error&) {
        return false;
    }
}

FTTask* insertTask(const std::u16string& accountId, const std::string& id, const std::string& data) {
    FTTask* task = new FTInsertTask();
    task->setAccountId(accountId);
    task->setTableName("mail");
    for (const auto& entry : doc(id, data).fields) task->addField(entry.second);
    return task;
}

FTTask* addAccountTask(const std::u16string& accountId, const std::u16string& dataPath) {
    auto* task = new FTAddAccountTask();
    task->setAccountId(accountId);
    task->setDataPath(dataPath);
    return task;
}

FTTask* removeAccountTask(const std::u16string& accountId, const std::u16string& dataPath, const char* flag) {
    auto* task = new FTRemoveAccountTask();
    task->setAccountId(accountId);
    task->setDataPath(dataPath);
    task->addField(FTField("delIndex", flag));
    return task;
}

class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override { e2e::writeConf(m_dir.path(), m_settings); }

    void start(uint32_t notify = 0, const FTIndex::WorkerHooks& hooks = FTIndex::WorkerHooks()) {
        std::list<FTAccount> accounts{FTAccount{u"a1", m_dir.wideFile("a1")}, FTAccount{u"a2", m_dir.wideFile("a2")}};
        m_index.reset(new FTIndex(accounts, enginetest::withWorkerHooks(hooks)));
        ASSERT_EQ(0, m_index->init(m_dir.widePath(), notify));
        ASSERT_TRUE(m_index->waitUntilApplied(10000));
    }
    void stop() {
        m_index->unInit();
        m_index.reset();
    }
    void TearDown() override {
        if (m_index) stop();
    }

    // Appends tasks to the log of a stopped engine; the first `taken` of them are marked
    // taken by the worker, as a run that stopped inside that batch leaves them.
    void appendToLog(std::initializer_list<FTTask*> fresh, size_t taken) {
        FTTaskList tasks;
        for (FTTask* task : fresh) tasks.emplace_back(task);
        appendToLog(tasks, taken);
    }
    void appendToLog(const FTTaskList& tasks, size_t taken) {
        FTDataFile log;
        ASSERT_EQ(0, log.init(m_dir.widePath()));
        ASSERT_EQ(0, log.appendTask(tasks));
        int bytes = 0;
        size_t n = 0;
        for (const auto& task : tasks) {
            if (n++ < taken) bytes += task->getRecordSize();
        }
        if (bytes > 0) {
            ASSERT_EQ(0, log.convertIndexToBackend(bytes));
        }
        ASSERT_EQ(0, log.unInit());
    }

    Strings all(const std::string& accountId = "a1") { return enginetest::allMail(*m_index, accountId); }

    TempDir m_dir;
    e2e::Settings m_settings;
    std::unique_ptr<FTIndex> m_index;
};

// A run that stopped inside a batch: the index goes back to its backup, and the tasks
// applied since that backup and the interrupted batch are applied again, each once. An
// add-account task in the batch is not applied again.
TEST_F(RecoveryTest, InterruptedBatchIsAppliedOnceOnTopOfTheBackup) {
    m_settings.copyDeltaSizeKiB = 1;  // every batch is backed up
    e2e::writeConf(m_dir.path(), m_settings);
    start();
    // Enough bytes of tasks in one batch to pass the 1 KiB threshold.
    std::list<FTDocument> first;
    for (int i = 0; i < 20; ++i) first.push_back(doc("x" + std::to_string(i), "backed-up"));
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", first));
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    ASSERT_TRUE(waitUntil([&] { return m_index->dataFileForTest().getBackupSize() == 0; }));
    stop();

    m_settings.copyDeltaSizeKiB = 5120;
    e2e::writeConf(m_dir.path(), m_settings);
    start();
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("w", "applied")));
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    ASSERT_GT(m_index->dataFileForTest().getBackupSize(), 0) << "w must be applied but not backed up";
    stop();

    appendToLog({addAccountTask(u"new", m_dir.wideFile("new")), insertTask(u"a1", "y", "interrupted")}, 2);
    Strings expected(20, "backed-up");
    expected.insert(expected.begin(), "applied");
    expected.push_back("interrupted");
    start();
    EXPECT_EQ(expected, all());
    EXPECT_FALSE(m_index->isAccountRegistered(u"new"));
    EXPECT_FALSE(testsupport::pathExists(m_dir.file("new")));
    stop();

    // The replayed batch is marked applied: a further start changes nothing.
    start();
    EXPECT_EQ(expected, all());
}

// A clean stop records each index as checked, so the next start skips reading every
// block; damage made in place after that stop (bytes overwritten inside a table, which
// only the full check sees) is still found at the next start and reverted. A reader
// records nothing.
TEST_F(RecoveryTest, CleanStopStampsTheIndexesAndLaterDamageIsStillReverted) {
    start();
    std::list<FTDocument> docs;
    for (int i = 0; i < 400; ++i) docs.push_back(doc("x" + std::to_string(i), "word" + std::to_string(i * 7919)));
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", docs));
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    const Strings before = all();
    // A file another program writes while the engine runs (here: the same bytes again)
    // leaves its index without a stamp.
    const auto now = [] { return std::chrono::system_clock::now(); };
    const auto settled = now();
    ASSERT_TRUE(waitUntil([&] { return now() - settled > std::chrono::milliseconds(3); }));
    const std::string probe = m_dir.file("a2/index/iamglass");
    testsupport::writeFile(probe, testsupport::readFile(probe));
    stop();
    EXPECT_TRUE(checkStampMatches(m_dir.wideFile("a1") + u"/index"));
    EXPECT_FALSE(testsupport::pathExists(m_dir.file("a2/index.checked")));

    // The first block whose overwriting the full check sees (the free ones it does not).
    const std::string table = m_dir.file("a1/index/postlist.glass");
    const std::string pristine = testsupport::readFile(table);
    constexpr size_t kBlock = 8192;
    ASSERT_GT(pristine.size(), 3 * kBlock);
    bool damaged = false;
    for (size_t at = kBlock; at + kBlock <= pristine.size() && !damaged; at += kBlock) {
        testsupport::writeFile(table, std::string(pristine).replace(at, kBlock, std::string(kBlock, '\x5a')));
        damaged = !passesFullCheck(m_dir.file("a1/index"));
    }
    ASSERT_TRUE(damaged);
    start();
    EXPECT_EQ(before, all());
    stop();
    EXPECT_TRUE(passesFullCheck(m_dir.file("a1/index")));

    dropCheckStamp(m_dir.wideFile("a1") + u"/index");
    FTIndex reader({FTAccount{u"a1", m_dir.wideFile("a1")}});
    ASSERT_EQ(0, reader.initReader(m_dir.widePath()));
    reader.unInit();
    EXPECT_FALSE(testsupport::pathExists(m_dir.file("a1/index.checked")));
}

// A clean stop leaves a short task log: applied tasks of CopyDeltaSize or more that no
// backup took yet are backed up and dropped, so the next start reads none of them, and
// every record is still there after it.
TEST_F(RecoveryTest, CleanStopBacksUpAndCompactsTheAppliedTasks) {
    start();
    std::list<FTDocument> docs;
    for (int i = 0; i < 40; ++i) docs.push_back(doc("x" + std::to_string(i), "applied"));
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", docs));
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    const int applied = m_index->dataFileForTest().getBackupSize();
    ASSERT_GT(applied, 1024) << "below the 5 MiB threshold: applied, not backed up";
    const Strings before = all();
    stop();
    EXPECT_GT(fs::file_size(m_dir.file("record.dat")), static_cast<uintmax_t>(applied));

    // Below CopyDeltaSize now: a start that writes nothing stops with a backup.
    m_settings.copyDeltaSizeKiB = 1;
    e2e::writeConf(m_dir.path(), m_settings);
    start();
    stop();
    EXPECT_EQ(static_cast<uintmax_t>(tasklog::kHeaderSize), fs::file_size(m_dir.file("record.dat")));
    EXPECT_EQ(testsupport::readFile(m_dir.file("a1/index/iamglass")), testsupport::readFile(m_dir.file("a1/backup/iamglass")));
    start();
    EXPECT_EQ(before, all());
}

// The longest replay the backup policy allows: backups that updated the copy in place
// several times, then as many applied tasks as stay below the threshold, then an
// interrupted batch. Every record comes back exactly once, replayed in batches no larger
// than any other.
TEST_F(RecoveryTest, LongestReplayOverAnUpdatedBackupAppliesEachTaskOnce) {
    m_settings.copyDeltaSizeKiB = 4;
    m_settings.backendTaskSize = 7;
    e2e::writeConf(m_dir.path(), m_settings);
    start();
    Strings expected;
    int number = 0;
    // Long records: fewer writes fill the threshold.
    auto dataOf = [](const std::string& id) { return id + std::string(300, 'p'); };
    auto insertOne = [&] {
        const std::string id = "r" + std::to_string(1000 + number++);
        ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc(id, dataOf(id))));
        ASSERT_TRUE(m_index->waitUntilApplied(10000));
        expected.push_back(dataOf(id));
    };
    int backups = 0;
    while (backups < 3) {
        const int before = m_index->dataFileForTest().getBackupSize();
        insertOne();
        if (m_index->dataFileForTest().getBackupSize() < before) ++backups;
    }
    // Every record has the same size: fill the applied region up to just below 4 KiB.
    std::unique_ptr<FTTask> sample(insertTask(u"a1", "r1000", dataOf("r1000")));
    const int recordBytes = sample->getRecordSize();
    ASSERT_TRUE(waitUntil([&] { return m_index->dataFileForTest().getBackupSize() < 4096; }));
    while (m_index->dataFileForTest().getBackupSize() + recordBytes < 4096) insertOne();
    ASSERT_GT(m_index->dataFileForTest().getBackupSize(), 4096 - recordBytes);
    stop();

    FTTaskList interrupted;
    for (int i = 0; i < 10; ++i) {
        const std::string id = "r" + std::to_string(1000 + number++);
        interrupted.emplace_back(insertTask(u"a1", id, dataOf(id)));
        expected.push_back(dataOf(id));
    }
    appendToLog(interrupted, interrupted.size());
    std::vector<size_t> batches;
    FTIndex::WorkerHooks hooks;
    hooks.batchTaken = [&batches](size_t count) { batches.push_back(count); };
    start(0, hooks);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, all());
    ASSERT_GT(batches.size(), 2u);
    for (size_t count : batches) EXPECT_LE(count, 7u);
}

// Account tasks replayed from the log: adds never run again; a remove runs only when it
// deletes the index and no registered account has its id or data path.
TEST_F(RecoveryTest, ReplayedAccountTasksFollowTheRegistryOfThisStart) {
    const std::string gone = m_dir.file("gone");
    ASSERT_EQ(0, mkdir(gone.c_str(), 0755));
    ASSERT_EQ(0, mkdir((gone + "/index").c_str(), 0755));
    start();
    ASSERT_EQ(0, m_index->insert(u"a2", "mail", doc("1", "a2-kept")));
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    stop();

    appendToLog({addAccountTask(u"new", m_dir.wideFile("new")),
                 removeAccountTask(u"a1", m_dir.wideFile("a1"), "N"),
                 removeAccountTask(u"a1", m_dir.wideFile("a1"), "Y"),
                 removeAccountTask(u"other", m_dir.wideFile("a2"), "Y"),
                 removeAccountTask(u"gone", u16(gone), "Y")},
                0);
    NOsAbstract::OSEnsureThreadQueue();
    start(NOsAbstract::OSCurrentThreadId());
    EXPECT_FALSE(m_index->isAccountRegistered(u"new"));
    EXPECT_FALSE(testsupport::pathExists(m_dir.file("new")));
    EXPECT_TRUE(m_index->isAccountRegistered(u"a1"));
    EXPECT_TRUE(testsupport::pathExists(m_dir.file("a1") + "/index"));
    EXPECT_TRUE(m_index->isAccountRegistered(u"a2"));
    EXPECT_EQ(Strings{"a2-kept"}, all("a2"));
    EXPECT_FALSE(testsupport::pathExists(gone + "/index"));

    QuarnThreadMessage message{};
    ASSERT_TRUE(NOsAbstract::OSWaitThreadMessage(message, 10000));
    auto* path = reinterpret_cast<char16_t*>(message.lParam);
    EXPECT_EQ(u16(gone), std::u16string(path));
    QuarnUtil::releaseWString(path);
    EXPECT_FALSE(NOsAbstract::OSPeekThreadMessage(message)) << "only the unregistered account was deleted";
}

// A lock file means a backup may be torn: the start backs up again before it drops the
// applied tasks, and so does a running pass that finds one.
TEST_F(RecoveryTest, LeftoverBackupLockMakesTheNextPassBackUp) {
    start();
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("1", "one")));
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    ASSERT_GT(m_index->dataFileForTest().getBackupSize(), 0);
    stop();

    const std::string lock = m_dir.file("backup.lock");
    testsupport::writeFile(lock, "");
    start();
    EXPECT_FALSE(testsupport::pathExists(lock));
    EXPECT_EQ(0, m_index->dataFileForTest().getBackupSize());
    const std::string backupStamp = testsupport::readFile(m_dir.file("a1") + "/backup/iamglass");
    EXPECT_FALSE(backupStamp.empty());
    EXPECT_EQ(testsupport::readFile(m_dir.file("a1") + "/index/iamglass"), backupStamp);

    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("2", "two")));
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    ASSERT_GT(m_index->dataFileForTest().getBackupSize(), 0);
    testsupport::writeFile(lock, "");
    // The lock goes when the copies are done; the log's backup mark moves just after.
    ASSERT_TRUE(waitUntil(
        [&] { return !testsupport::pathExists(lock) && m_index->dataFileForTest().getBackupSize() == 0; }));
    EXPECT_EQ(testsupport::readFile(m_dir.file("a1") + "/index/iamglass"),
              testsupport::readFile(m_dir.file("a1") + "/backup/iamglass"));
    EXPECT_EQ((Strings{"one", "two"}), all());
}

// A log whose only record cannot be read is rebuilt without it, the damaged file is kept
// aside, and the engine starts and takes writes.
TEST_F(RecoveryTest, DamagedLogIsReplacedAndTheEngineStarts) {
    appendToLog({insertTask(u"a1", "1", "lost")}, 0);
    const std::string damaged = [&] {
        std::string bytes = testsupport::readFile(m_dir.file("record.dat"));
        bytes.replace(40, 4, "\xff\xff\xff\x7f");
        testsupport::writeFile(m_dir.file("record.dat"), bytes);
        return bytes;
    }();
    start();
    EXPECT_EQ(Strings{}, all());
    EXPECT_EQ(40, m_index->dataFileForTest().header().endSize);
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("2", "fresh")));
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    EXPECT_EQ(Strings{"fresh"}, all());
    stop();
    const std::string log = testsupport::readFile(m_dir.file("quarnixLog.log"));
    EXPECT_NE(std::string::npos, log.find("record.dat is damaged: kept 0 records")) << log;
    EXPECT_NE(std::string::npos, log.find("not kept: bytes 40 to ")) << log;
    const size_t at = log.find("the damaged file is kept as ");
    ASSERT_NE(std::string::npos, at);
    const std::string aside = log.substr(at + 28, log.find('\n', at) - at - 28);
    EXPECT_EQ(damaged, testsupport::readFile(aside));
}

// A log whose header is unreadable is rebuilt with every record taken, from the first one:
// also the records already in the backup (dropped from the log's live part by the backup,
// not yet compacted away) are replayed onto it. An insert replayed over its own record
// replaces it, so each record is found once; a record removed stays removed.
TEST_F(RecoveryTest, ReplayOverABackupThatHoldsTheRecordsAddsNoDuplicates) {
    m_settings.copyDeltaSizeKiB = 1;  // the first list is backed up
    e2e::writeConf(m_dir.path(), m_settings);
    start();
    std::list<FTDocument> backedUp;
    for (int i = 0; i < 20; ++i) backedUp.push_back(doc("b" + std::to_string(i), "backed-up-" + std::to_string(i)));
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", backedUp));
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    ASSERT_TRUE(waitUntil([&] { return m_index->dataFileForTest().getBackupSize() == 0; }));
    ASSERT_EQ(0, m_index->remove(u"a1", "mail", FTField("id", "b0")));
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("w", "applied")));
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    stop();

    std::string bytes = testsupport::readFile(m_dir.file("record.dat"));
    bytes.replace(4, 16, std::string(16, '\x5a'));
    testsupport::writeFile(m_dir.file("record.dat"), bytes);
    start();
    Strings expected{"applied"};
    for (int i = 1; i < 20; ++i) expected.push_back("backed-up-" + std::to_string(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, all());
}

// Writes in the log for a table that the settings no longer declare are kept apart (the
// host is told, -912) while the others are applied; they are held once however many starts
// pass, and applied at the first start that declares the table again.
TEST_F(RecoveryTest, WritesForAnUndeclaredTableAreKeptUntilItIsDeclaredAgain) {
    start();
    stop();
    auto* contact = new FTInsertTask();
    contact->setAccountId(u"a1");
    contact->setTableName("contact");
    contact->addField(FTField("cid", "c1"));
    contact->addField(FTField("name", "ann"));
    contact->addField(FTField("info", "held-contact"));
    appendToLog({contact, insertTask(u"a1", "m", "mail-applied")}, 0);
    const std::string ini = m_dir.file("conf/quarnix.ini");
    const std::string settings = testsupport::readFile(ini);
    std::string mailOnly = settings;
    mailOnly.replace(mailOnly.find("Tables=mail,contact"), 19, "Tables=mail");

    NOsAbstract::OSEnsureThreadQueue();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        testsupport::writeFile(ini, mailOnly);
        start(NOsAbstract::OSCurrentThreadId());
        QuarnThreadMessage message{};
        ASSERT_TRUE(NOsAbstract::OSPeekThreadMessage(message)) << "init tells the host before it returns";
        EXPECT_EQ(QUARNIX_MSG_TASK_LOG_NOTICE, message.message);
        EXPECT_EQ(kErrWritesHeldForTable, static_cast<int>(static_cast<intptr_t>(message.wParam)));
        auto* path = reinterpret_cast<char16_t*>(message.lParam);
        ASSERT_NE(nullptr, path);
        EXPECT_EQ(m_dir.file("held/record.dat"), testsupport::u8(path));
        QuarnUtil::releaseWString(path);
        EXPECT_EQ(static_cast<size_t>(1 + round), all().size());
        ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("n" + std::to_string(round), "fresh")));
        ASSERT_TRUE(m_index->waitUntilApplied(10000));
        stop();
        const std::string log = testsupport::readFile(m_dir.file("quarnixLog.log"));
        EXPECT_NE(std::string::npos, log.find("1 writes for tables the settings do not declare (contact) are kept"))
            << log;
    }

    testsupport::writeFile(ini, settings);
    start();
    FTQuery query;
    query.root.field = FTField("cid", "c1");
    FTHits hits;
    ASSERT_EQ(0, m_index->search(u"a1", "contact", query, hits));
    EXPECT_EQ(Strings{"held-contact"}, hits.hits);
    EXPECT_EQ((Strings{"fresh", "fresh", "mail-applied"}), all());
}

}  // namespace
