// Writes beyond QueueMemorySize wait in the task log alone and are read back by the
// worker: the indexes end as those of an engine that held every write in memory (the same
// documents under the same docids, so the same order), through task-log compactions
// while tasks wait in the log only and through a kill in the middle.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "engine/engine_test_util.h"
#include "engine/ft_index.h"
#include "support/child_process.h"
#include "support/index_dump.h"
#include "support/test_support.h"

using testsupport::TempDir;
using testsupport::waitUntil;

namespace {

constexpr int64_t kPlenty = int64_t(1) << 40;
const char* const kAccounts[] = {"a1", "a2"};

FTDocument mail(const std::string& id, const std::string& body, const std::string& data) {
    FTDocument document;
    document.fields["id"] = FTField("id", id);
    document.fields["subject"] = FTField("subject", "re: " + body.substr(0, 5));
    document.fields["body"] = FTField("body", body);
    document.fields["kind"] = FTField("kind", "rec");
    document.fields["data"] = FTField("data", data);
    return document;
}

// Write number step: inserts (lists of two), updates of the data, rekeys and removes over
// a few dozen keys in two accounts, so that any change of order changes the outcome.
void writeStep(FTIndex& index, int step) {
    const std::u16string account = step % 3 == 0 ? u"a2" : u"a1";
    const std::string key = "k" + std::to_string(step % 37);
    const std::string version = "v" + std::to_string(step);
    int ret = 0;
    switch (step % 7) {
        case 2:
            ret = index.update(account, "mail", FTField("id", key), {FTField("data", key + "." + version)});
            break;
        case 4:
            ret = index.update(account, "mail", FTField("id", key), {FTField("id", "k" + std::to_string(step * 5 % 37))});
            break;
        case 5:
            ret = index.remove(account, "mail", FTField("id", key));
            break;
        default:
            ret = index.insert(account, "mail",
                               std::list<FTDocument>{mail(key, "alpha beta " + version, key + "." + version),
                                                     mail(key + "b", "gamma delta " + version, key + "b." + version)});
    }
    ASSERT_EQ(0, ret) << "step " << step;
}

std::list<FTAccount> accountsIn(const std::string& dir) {
    return {FTAccount{u"a1", testsupport::u16(dir + "/a1")}, FTAccount{u"a2", testsupport::u16(dir + "/a2")}};
}

// Small batches, a backup after every few and the task log compacted as soon as it may
// be, with room in memory for a few tasks only.
e2e::Settings spillSettings() {
    e2e::Settings settings;
    settings.queueMemoryKiB = 1;
    settings.backendTaskSize = 10;
    settings.backlogTaskSize = 10;
    settings.copyDeltaSizeKiB = 1;
    settings.minMergeSizeKiB = 1;
    return settings;
}

struct Outcome {
    std::vector<std::string> dumps;                  // per account
    std::vector<std::vector<std::string>> records;  // per account: the data of every record
};

Outcome outcomeOf(FTIndex& index, const TempDir& dir) {
    Outcome outcome;
    for (const char* account : kAccounts) {
        outcome.dumps.push_back(testsupport::dumpIndexContent(dir.file(std::string(account) + "/index")));
        outcome.records.push_back(enginetest::allMail(index, account));
    }
    return outcome;
}

// The steps on an engine that holds every waiting write in memory.
Outcome reference(int steps) {
    TempDir dir;
    e2e::writeConf(dir.path());
    FTIndex index(accountsIn(dir.path()));
    EXPECT_EQ(0, index.init(dir.widePath(), 0));
    for (int step = 0; step < steps; ++step) writeStep(index, step);
    EXPECT_TRUE(index.waitUntilApplied(60000));
    EXPECT_EQ(0u, index.logOnlyTaskCount());
    Outcome outcome = outcomeOf(index, dir);
    index.unInit();
    return outcome;
}

// An engine whose worker is held (no disk space, as its probe says) until resumed.
class HeldEngine {
public:
    explicit HeldEngine(const std::string& dir, std::function<void(size_t)> batchApplied = nullptr,
                        std::function<void(size_t)> batchTaken = nullptr) {
        auto hooks = std::make_shared<EngineTestHooks>();
        hooks->setDiskFreeProbe([this](const std::u16string&) { return m_freeBytes.load(); });
        FTIndex::WorkerHooks worker;
        worker.batchApplied = std::move(batchApplied);
        worker.batchTaken = std::move(batchTaken);
        hooks->setWorkerHooks(worker);
        index.reset(new FTIndex(accountsIn(dir), EngineOptions{hooks, {}}));
    }
    void resume() { m_freeBytes = kPlenty; }

    std::unique_ptr<FTIndex> index;

private:
    std::atomic<int64_t> m_freeBytes{0};
};

int64_t inodeOf(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_ino) : -1;
}

}  // namespace

// Hundreds of writes wait in the task log alone while the worker is held; once it runs,
// more writes arrive while it reads the others back, and the task log is compacted (a
// new file under record.dat) while tasks still wait in it alone. Every write is applied
// once, in order.
TEST(QueueSpillTest, WritesBeyondTheBoundAreAppliedInOrderThroughCompactions) {
    const Outcome expected = reference(400);
    TempDir dir;
    e2e::writeConf(dir.path(), spillSettings());
    std::mutex seenLock;
    std::vector<std::pair<int64_t, size_t>> seen;  // per batch: record.dat's inode, tasks in the log only
    std::atomic<FTIndex*> running{nullptr};
    HeldEngine engine(dir.path(), [&](size_t) {
        FTIndex* index = running.load();
        if (index == nullptr) return;
        const std::pair<int64_t, size_t> now{inodeOf(dir.file("record.dat")), index->logOnlyTaskCount()};
        std::lock_guard<std::mutex> guard(seenLock);
        seen.push_back(now);
    });
    FTIndex& index = *engine.index;
    running = &index;
    ASSERT_EQ(0, index.init(dir.widePath(), 0));
    ASSERT_TRUE(waitUntil([&] { return index.isReady(); }));

    for (int step = 0; step < 300; ++step) writeStep(index, step);
    const size_t waiting = index.waitingTaskCount();
    EXPECT_GT(index.logOnlyTaskCount(), waiting - 10);
    FTTaskList logged;
    ASSERT_EQ(0, index.dataFileForTest().getIndexs(logged));
    EXPECT_EQ(waiting, logged.size());
    logged.clear();

    engine.resume();
    // The rest arrive while the worker takes batches and reads tasks back.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> guard(seenLock);
        return !seen.empty();
    }));
    for (int step = 300; step < 400; ++step) writeStep(index, step);
    ASSERT_TRUE(index.waitUntilApplied(60000));
    EXPECT_EQ(0u, index.logOnlyTaskCount());
    EXPECT_EQ(0u, index.waitingTaskCount());
    running = nullptr;
    const Outcome outcome = outcomeOf(index, dir);
    index.unInit();

    for (size_t a = 0; a < 2; ++a) {
        SCOPED_TRACE(kAccounts[a]);
        EXPECT_EQ(expected.dumps[a], outcome.dumps[a]);
        EXPECT_EQ(expected.records[a], outcome.records[a]);
    }
    EXPECT_FALSE(expected.records[0].empty());
    std::lock_guard<std::mutex> guard(seenLock);
    bool compactedWhileInLog = false;
    for (size_t i = 1; i < seen.size(); ++i) {
        compactedWhileInLog |= seen[i].first != seen[i - 1].first && seen[i].second > 0;
    }
    EXPECT_TRUE(compactedWhileInLog) << seen.size() << " batches";
}

// The child of the kill test: the first 300 writes while the worker is held, then it
// runs and reports each batch until the parent kills it. With QUARNIX_SPILL_CUT set it
// stops inside its sixth batch (taken, not applied) and says so.
TEST(QueueSpillChild, Writer) {
    const char* dirVariable = std::getenv("QUARNIX_SPILL_DIR");
    const char* fdVariable = std::getenv("QUARNIX_SPILL_FD");
    if (dirVariable == nullptr || fdVariable == nullptr) {
        GTEST_SKIP() << "started by QueueSpillTest.AKillWhileTasksWaitInTheLogLosesNoneAndKeepsTheirOrder";
    }
    const int fd = std::atoi(fdVariable);
    const bool cut = std::getenv("QUARNIX_SPILL_CUT") != nullptr;
    auto taken = std::make_shared<int>(0);
    HeldEngine engine(
        dirVariable, [fd](size_t) { testsupport::sendLine(fd, "B"); },
        [fd, cut, taken](size_t) {
            if (!cut || ++*taken < 6) return;
            testsupport::sendLine(fd, "T");
            pause();
        });
    FTIndex& index = *engine.index;
    if (index.init(testsupport::u16(dirVariable), 0) != 0) {
        testsupport::sendLine(fd, "F init");
        _exit(1);
    }
    while (!index.isReady()) std::this_thread::yield();
    for (int step = 0; step < 300; ++step) writeStep(index, step);
    testsupport::sendLine(fd, "W " + std::to_string(index.logOnlyTaskCount()));
    engine.resume();
    index.waitUntilApplied(60000);
    testsupport::sendLine(fd, "D");
    pause();
}

// A kill while most writes wait in the log alone: the next start replays and applies
// every one in order, and writes after it (beyond the bound again) follow them. The start
// holds only the bound's worth of the queued region in memory, and of the replay too when
// the kill left more than that applied since the last backup (no backups in the second
// case).
TEST(QueueSpillTest, AKillWhileTasksWaitInTheLogLosesNoneAndKeepsTheirOrder) {
    struct Case {
        const char* name;
        int copyDeltaSizeKiB;
        bool cutInBatch;  // killed inside the sixth batch, not after the fifth
    };
    const Case cases[] = {{"after a batch, backups after every batch", 1, false},
                          {"inside a batch, no backup since the start", 1 << 20, true}};
    const Outcome expected = reference(340);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        e2e::Settings settings = spillSettings();
        settings.copyDeltaSizeKiB = c.copyDeltaSizeKiB;
        e2e::writeConf(dir.path(), settings);
        int readFd = -1;
        std::vector<std::string> env{"QUARNIX_SPILL_DIR=" + dir.path()};
        if (c.cutInBatch) env.push_back("QUARNIX_SPILL_CUT=1");
        const pid_t child =
            testsupport::spawnTestChild("QueueSpillChild.Writer", "QUARNIX_SPILL_", env, "QUARNIX_SPILL_FD", &readFd);
        ASSERT_GT(child, 0);
        testsupport::LineReader reader(readFd);
        std::string line;
        size_t logOnly = 0;
        int batches = 0;
        while (reader.next(line)) {
            if (line[0] == 'W') logOnly = std::stoul(line.substr(2));
            if (line == "B") ++batches;
            if (c.cutInBatch ? line == "T" : batches == 5) break;
            ASSERT_NE('F', line[0]) << line;
            ASSERT_NE("D", line) << "the child applied everything before the kill";
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        close(readFd);
        ASSERT_EQ(5, batches);
        EXPECT_GT(logOnly, 300u);

        HeldEngine engine(dir.path());
        FTIndex& index = *engine.index;
        ASSERT_EQ(0, index.init(dir.widePath(), 0));
        ASSERT_TRUE(waitUntil([&] { return index.isReady(); }));
        // A 1 KiB bound holds a handful of records.
        const size_t waiting = index.waitingTaskCount();
        EXPECT_GT(waiting, 300u);
        EXPECT_LT(waiting - index.logOnlyTaskCount(), 12u);
        if (c.cutInBatch) {
            // The replay (55 tasks applied or taken before the kill) beyond the bound too.
            EXPECT_TRUE(waitUntil([&] { return index.replayLogOnlyTaskCount() > 40; }))
                << index.replayLogOnlyTaskCount();
        }
        for (int step = 300; step < 340; ++step) writeStep(index, step);
        EXPECT_GT(index.logOnlyTaskCount(), 40u);
        engine.resume();
        ASSERT_TRUE(index.waitUntilApplied(60000));
        EXPECT_EQ(0u, index.waitingTaskCount());
        EXPECT_EQ(0u, index.replayLogOnlyTaskCount());
        const Outcome outcome = outcomeOf(index, dir);
        index.unInit();
        for (size_t a = 0; a < 2; ++a) EXPECT_EQ(expected.records[a], outcome.records[a]) << kAccounts[a];
    }
}
