// FTIndex with its worker held at will (through the disk-space probe): back-pressure,
// batching, dropped tasks, the disk-space pause, what admission queues, and the rebuild
// after the worker has ended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "base/error_codes.h"
#include "e2e/e2e_fixture.h"
#include "engine/engine_test_util.h"
#include "engine/ft_index.h"
#include "support/test_support.h"

using testsupport::TempDir;
using testsupport::u16;
using testsupport::waitUntil;
using Strings = std::vector<std::string>;

namespace {

FTDocument doc(const std::string& id, const std::string& data, const std::string& subject = "words") {
    FTDocument document;
    document.fields["id"] = FTField("id", id);
    document.fields["kind"] = FTField("kind", "rec");
    document.fields["subject"] = FTField("subject", subject);
    document.fields["data"] = FTField("data", data);
    return document;
}

class FTIndexTest : public ::testing::Test {
protected:
    static constexpr int64_t kPlenty = int64_t(1) << 40;

    void start(const e2e::Settings& settings = e2e::Settings(), const std::vector<std::string>& ids = {"a1"}) {
        e2e::writeConf(m_dir.path(), settings);
        std::list<FTAccount> accounts;
        for (const std::string& id : ids) accounts.push_back(FTAccount{u16(id), m_dir.wideFile(id)});
        m_index.reset(new FTIndex(accounts, EngineOptions{m_hooks, {}}));
        m_hooks->setDiskFreeProbe([this](const std::u16string&) {
            ++m_probeCalls;
            return m_freeBytes.load();
        });
        FTIndex::WorkerHooks hooks;
        hooks.batchApplied = [this](size_t count) {
            std::lock_guard<std::mutex> guard(m_batchMutex);
            m_batches.push_back(count);
        };
        m_hooks->setWorkerHooks(hooks);
        ASSERT_EQ(0, m_index->init(m_dir.widePath(), 0));
        ASSERT_TRUE(waitUntil([&] { return m_index->isReady(); }));
    }

    void TearDown() override {
        if (m_index) m_index->unInit();
    }

    // Returns once a pass of the worker has seen the new value, so that no batch is taken
    // from then on.
    void pauseWorker() {
        m_freeBytes = 0;
        waitForPasses(1);
    }
    void waitForPasses(int passes) {
        const int before = m_probeCalls.load();
        ASSERT_TRUE(waitUntil([&] { return m_probeCalls.load() >= before + passes; }));
    }
    void resumeWorker() { m_freeBytes = kPlenty; }

    Strings all(const std::string& accountId = "a1") { return enginetest::allMail(*m_index, accountId); }

    std::vector<size_t> batches() {
        std::lock_guard<std::mutex> guard(m_batchMutex);
        return m_batches;
    }

    // The tasks waiting in the task log, read back from the file.
    FTTaskList queued() {
        FTTaskList tasks;
        EXPECT_EQ(0, m_index->dataFileForTest().getIndexs(tasks));
        return tasks;
    }

    TempDir m_dir;
    std::shared_ptr<EngineTestHooks> m_hooks = std::make_shared<EngineTestHooks>();
    std::unique_ptr<FTIndex> m_index;
    std::atomic<int64_t> m_freeBytes{kPlenty};
    std::atomic<int> m_probeCalls{0};
    std::mutex m_batchMutex;
    std::vector<size_t> m_batches;
};

// The queue bound holds with Wait=0: the fourth single write and any list that would pass
// the bound are refused, and nothing of them is queued.
TEST_F(FTIndexTest, FullQueueRefusesWritesWithoutWait) {
    e2e::Settings settings;
    settings.taskSize = 3;
    settings.wait = false;
    start(settings);
    pauseWorker();
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc(std::to_string(i), "d")));
    EXPECT_EQ(kErrNoWaitIgnored, m_index->insert(u"a1", "mail", doc("4", "d")));
    EXPECT_EQ(kErrNoWaitIgnored, m_index->remove(u"a1", "mail", FTField("id", "1")));
    EXPECT_EQ(kErrNoWaitIgnored, m_index->addAccount(u"a2", m_dir.wideFile("a2")));
    EXPECT_EQ(3u, m_index->waitingTaskCount());
    resumeWorker();
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    EXPECT_EQ((Strings{"d", "d", "d"}), all());

    // List writes count all their tasks, even those that would be skipped.
    pauseWorker();
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("5", "d")));
    FTDocument empty;
    EXPECT_EQ(kErrNoWaitIgnored, m_index->insert(u"a1", "mail", std::list<FTDocument>{doc("6", "d"), empty, doc("7", "d")}));
    EXPECT_EQ(0, m_index->insert(u"a1", "mail", std::list<FTDocument>{doc("6", "d"), empty}));
    EXPECT_EQ(2u, m_index->waitingTaskCount());
    // Longer than the bound itself: never fits, refused even on an empty queue.
    resumeWorker();
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    std::list<FTField> keys;
    for (int i = 0; i < 4; ++i) keys.emplace_back("id", std::to_string(i));
    EXPECT_EQ(kErrNoWaitIgnored, m_index->remove(u"a1", "mail", keys));
}

// With Wait=1 the fourth write blocks until the worker has taken tasks, then returns 0; a
// list longer than the bound is admitted once the queue is empty instead of waiting forever.
TEST_F(FTIndexTest, FullQueueMakesWritersWaitWithWait) {
    e2e::Settings settings;
    settings.taskSize = 3;
    start(settings);
    pauseWorker();
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc(std::to_string(i), "d")));
    auto fourth = std::async(std::launch::async, [&] { return m_index->insert(u"a1", "mail", doc("4", "d")); });
    waitForPasses(2);
    EXPECT_EQ(std::future_status::timeout, fourth.wait_for(std::chrono::seconds(0)));
    EXPECT_EQ(3u, m_index->waitingTaskCount());
    resumeWorker();
    EXPECT_EQ(0, fourth.get());

    std::list<FTDocument> five;
    for (int i = 10; i < 15; ++i) five.push_back(doc(std::to_string(i), "l"));
    EXPECT_EQ(0, m_index->insert(u"a1", "mail", five));
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    EXPECT_EQ(9u, all().size());
}

// 301 waiting tasks make a batch of BackendTaskSize and one of the rest; a write for an
// account that is neither registered nor being added is refused, and the batch after it
// goes on.
TEST_F(FTIndexTest, BatchesAreBoundedAndUnknownAccountsDropOnlyTheirTask) {
    start();
    pauseWorker();
    for (int i = 0; i < 301; ++i) ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc(std::to_string(i), "d")));
    resumeWorker();
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    EXPECT_EQ((std::vector<size_t>{300, 1}), batches());
    EXPECT_EQ(301u, all().size());

    pauseWorker();
    ASSERT_EQ(kErrNoSuchAccount, m_index->insert(u"ghost", "mail", doc("g", "ghost")));
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("after", "after-ghost")));
    resumeWorker();
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    EXPECT_EQ((std::vector<size_t>{300, 1, 1}), batches());
    EXPECT_EQ(302u, all().size());
    EXPECT_EQ(Strings{"<error -212>"}, all("ghost"));
    EXPECT_FALSE(m_index->isAccountRegistered(u"ghost"));
}

// While more than two batches wait, the worker takes one of BacklogTaskSize; two batches
// or fewer, and a lone write, go in batches of BackendTaskSize or less as before.
TEST_F(FTIndexTest, ABacklogIsTakenInLargerBatches) {
    e2e::Settings settings;
    settings.backendTaskSize = 3;
    settings.backlogTaskSize = 10;
    start(settings);
    pauseWorker();
    // 25 waiting: 10, 10 (15 > 6 still waited), then 3 and 2 (5 and 2 are no backlog).
    for (int i = 0; i < 25; ++i) ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc(std::to_string(i), "d")));
    resumeWorker();
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    pauseWorker();
    // Exactly two batches waiting are no backlog either.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("s" + std::to_string(i), "d")));
    resumeWorker();
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("lone", "d")));
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    EXPECT_EQ((std::vector<size_t>{10, 10, 3, 2, 3, 3, 1}), batches());
    EXPECT_EQ(32u, all().size());
}

// Too little free space stops all writing without losing a task, and the pause and the
// resumption are each logged once.
TEST_F(FTIndexTest, LowDiskSpacePausesWithoutLosingTasks) {
    e2e::Settings settings;
    settings.diskFreeSizeKiB = 100;
    start(settings);
    m_freeBytes = 100 * 1024 - 1;
    waitForPasses(1);
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("1", "kept")));
    waitForPasses(3);
    EXPECT_EQ(1u, m_index->waitingTaskCount());
    EXPECT_EQ(Strings{}, all());
    EXPECT_FALSE(m_index->waitUntilApplied(0));

    m_freeBytes = 100 * 1024;
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    EXPECT_EQ(Strings{"kept"}, all());
    m_index->unInit();
    m_index.reset();
    const std::string log = testsupport::readFile(m_dir.file("quarnixLog.log"));
    auto count = [&](const std::string& needle) {
        size_t n = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(1u, count("writing paused"));
    EXPECT_EQ(1u, count("writing resumed"));
}

// What admission builds: values cut to MaxFieldSize, word rules per field role, list
// writes that skip bad items or refuse the whole call.
TEST_F(FTIndexTest, AdmissionChecksCutsAndQueuesExactTasks) {
    e2e::Settings settings;
    settings.maxFieldSizeKiB = 1;
    start(settings);
    pauseWorker();

    const std::string longBody(1025, 'x');
    FTDocument document = doc("1", "d", "any chars: (a) b.c");
    document.fields["body"] = FTField("body", longBody);
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", document));
    FTTaskList tasks = queued();
    ASSERT_EQ(1u, tasks.size());
    for (const FTField& field : tasks.front()->getFields()) {
        if (field.name == "body") {
            EXPECT_EQ(1024u, field.value.size());
        }
    }

    struct Case {
        const char* name;
        std::function<int()> write;
        int code;
        size_t queuedAfter;  // tasks waiting in the log afterwards
    };
    FTDocument spaced = doc("2", "d");
    spaced.fields["sender"] = FTField("sender", "two words");
    FTDocument unknown = doc("3", "d");
    unknown.fields["nosuch"] = FTField("nosuch", "v");
    const std::vector<Case> cases = {
        {"space in an unsplit index field", [&] { return m_index->insert(u"a1", "mail", spaced); }, -211, 1},
        {"empty document", [&] { return m_index->insert(u"a1", "mail", FTDocument()); }, -11, 1},
        {"empty list", [&] { return m_index->insert(u"a1", "mail", std::list<FTDocument>{}); }, -11, 1},
        {"unknown field ends a list insert",
         [&] { return m_index->insert(u"a1", "mail", std::list<FTDocument>{doc("4", "d"), unknown}); }, -551, 1},
        {"word failure skips one document",
         [&] { return m_index->insert(u"a1", "mail", std::list<FTDocument>{spaced, doc("5", "d")}); }, 0, 2},
        {"remove by a field that is not the key", [&] { return m_index->remove(u"a1", "mail", FTField("subject", "x")); },
         -557, 2},
        {"list remove skips the bad field",
         [&] {
             return m_index->remove(u"a1", "mail", std::list<FTField>{FTField("nosuch", "1"), FTField("id", "1")});
         },
         0, 3},
        {"list remove reports the last failure",
         [&] {
             return m_index->remove(u"a1", "mail", std::list<FTField>{FTField("nosuch", "1"), FTField("subject", "x")});
         },
         -557, 3},
        {"update with a bad key value", [&] { return m_index->update(u"a1", "mail", FTField("id", "a b"), {}); }, -211,
         3},
        {"list update skips the bad record",
         [&] {
             return m_index->update(u"a1", "mail",
                                    std::list<FTUpdateRecord>{{FTField("id", "a b"), {}},
                                                              {FTField("id", "1"), {FTField("data", "new")}}});
         },
         0, 4},
        {"unknown table", [&] { return m_index->insert(u"a1", "nosuch", doc("6", "d")); }, -801, 4},
        {"remove account with its index", [&] { return m_index->removeAccount(u"old", u"/nowhere/old", true); }, 0, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, c.write()) << c.name;
        tasks = queued();
        EXPECT_EQ(c.queuedAfter, tasks.size()) << c.name;
        EXPECT_EQ(c.queuedAfter, m_index->waitingTaskCount()) << c.name;
    }
    tasks = queued();
    auto* remove = dynamic_cast<FTRemoveAccountTask*>(tasks.back().get());
    ASSERT_NE(nullptr, remove);
    ASSERT_EQ(1u, remove->getFields().size());
    EXPECT_EQ("delIndex", remove->getFields().front().name);
    EXPECT_EQ("Y", remove->getFields().front().value);
    EXPECT_EQ(u"/nowhere/old", remove->getDataPath());
}

// After unInit nothing will ever make room, and the settings (Wait among them) are back at
// their defaults: a writer blocked at that moment and any later one get -202 instead of
// waiting forever.
TEST_F(FTIndexTest, StoppedEngineRefusesWritesInsteadOfWaitingForever) {
    e2e::Settings settings;
    settings.taskSize = 1;
    start(settings);
    pauseWorker();
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("1", "d")));
    auto blocked = std::async(std::launch::async, [&] { return m_index->insert(u"a1", "mail", doc("2", "d")); });
    waitForPasses(1);
    m_index->unInit();
    EXPECT_EQ(kErrNoWaitIgnored, blocked.get());
    EXPECT_FALSE(m_index->isReady());
    EXPECT_EQ(kErrNoWaitIgnored, m_index->insert(u"a1", "mail", doc("3", "d")));
    EXPECT_FALSE(m_index->waitUntilApplied(0));
}

// A failed init (here -901: another engine holds the data path) starts no worker, and its
// settings are back at their defaults (Wait=1): writes and merges get -201 at once instead
// of waiting for a worker that will never come.
TEST_F(FTIndexTest, WritesAfterAFailedInitReturnAtOnce) {
    start();
    FTIndex second({FTAccount{u"a1", m_dir.wideFile("a1")}});
    ASSERT_EQ(kErrDataFileInit, second.init(m_dir.widePath(), 0));
    auto write = std::async(std::launch::async, [&] { return second.insert(u"a1", "mail", doc("1", "d")); });
    ASSERT_EQ(std::future_status::ready, write.wait_for(std::chrono::seconds(20)));
    EXPECT_EQ(kErrWorkerNotReady, write.get());
    EXPECT_EQ(kErrWorkerNotReady, second.addAccount(u"a2", m_dir.wideFile("a2")));
    EXPECT_EQ(kErrWorkerNotReady, second.merge(u"a1"));
    EXPECT_FALSE(second.waitUntilApplied(0));
}

// A worker that ended with a batch still taken must not make reIndexSync wait forever;
// the rebuild then discards that batch with the rest of the log.
TEST_F(FTIndexTest, ReIndexSyncReturnsWhenTheWorkerEndedWithABatch) {
    start();
    FTIndex::WorkerHooks hooks;
    hooks.batchTaken = [this](size_t) {
        // The log shrinks under the worker: marking the batch applied must fail.
        ASSERT_EQ(0, truncate(m_dir.file("record.dat").c_str(), 40));
    };
    m_hooks->setWorkerHooks(hooks);
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("1", "d")));
    ASSERT_TRUE(waitUntil([&] { return !m_index->isWorkerAlive(); }));
    EXPECT_EQ(kErrDataFileFormat, m_index->workerExitCode());
    EXPECT_EQ(1u, m_index->batchTaskCount());

    std::list<FTAccount> accounts{FTAccount{u"a2", m_dir.wideFile("a2")}};
    EXPECT_EQ(0, m_index->reIndexSync(accounts));
    EXPECT_EQ(0u, m_index->batchTaskCount());
    EXPECT_TRUE(m_index->isAccountRegistered(u"a2"));
    EXPECT_FALSE(m_index->isAccountRegistered(u"a1"));
    EXPECT_EQ(Strings{}, all("a2"));
}

// A worker that ended on an error never takes another task: every later write and merge
// returns its code at once, also where a full queue (Wait=1, TaskSize 1) would otherwise
// keep the caller waiting until unInit.
TEST_F(FTIndexTest, WritesAfterTheWorkerEndedReturnItsCodeAtOnce) {
    e2e::Settings settings;
    settings.taskSize = 1;
    settings.wait = true;
    start(settings);
    FTIndex::WorkerHooks hooks;
    hooks.batchTaken = [this](size_t) {
        // The log shrinks under the worker: marking the batch applied must fail.
        ASSERT_EQ(0, truncate(m_dir.file("record.dat").c_str(), 40));
    };
    m_hooks->setWorkerHooks(hooks);
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("1", "d")));
    ASSERT_TRUE(waitUntil([&] { return !m_index->isWorkerAlive(); }));
    const int code = m_index->workerExitCode();
    ASSERT_NE(0, code);

    const std::function<int()> calls[] = {
        [&] { return m_index->insert(u"a1", "mail", doc("2", "d")); },
        [&] { return m_index->insert(u"a1", "mail", doc("3", "d")); },
        [&] { return m_index->insert(u"a1", "mail", std::list<FTDocument>{doc("4", "d"), doc("5", "d")}); },
        [&] { return m_index->remove(u"a1", "mail", FTField("id", "1")); },
        [&] { return m_index->update(u"a1", "mail", FTField("id", "1"), {FTField("data", "e")}); },
        [&] { return m_index->addAccount(u"a2", m_dir.wideFile("a2")); },
        [&] { return m_index->removeAccount(u"a1", m_dir.wideFile("a1"), false); },
        [&] { return m_index->reIndex(u"a1"); },
        [&] { return m_index->merge(u"a1"); },
    };
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
        auto call = std::async(std::launch::async, calls[i]);
        ASSERT_EQ(std::future_status::ready, call.wait_for(std::chrono::seconds(20))) << "call " << i;
        EXPECT_EQ(code, call.get()) << "call " << i;
    }
    EXPECT_EQ(0u, m_index->waitingTaskCount());
    EXPECT_FALSE(m_index->waitUntilApplied(0));
}

}  // namespace
