// A fault that passes: the worker waits, reverts and replays by itself, and the engine goes
// on without a restart. Meanwhile host calls return at once (no call waits for the worker).
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "e2e/e2e_fixture.h"
#include "engine/engine_test_util.h"
#include "engine/ft_index.h"
#include "support/test_support.h"

using testsupport::TempDir;
using testsupport::waitUntil;
using Strings = std::vector<std::string>;

namespace {

FTDocument doc(const std::string& id, const std::string& data) { return enginetest::recordDocument(id, data); }

class TransientFaultTest : public ::testing::Test {
protected:
    void start(const e2e::Settings& settings) {
        e2e::writeConf(m_dir.path(), settings);
        m_hooks = std::make_shared<EngineTestHooks>();
        std::list<FTAccount> accounts{FTAccount{u"a1", m_dir.wideFile("a1")}, FTAccount{u"a2", m_dir.wideFile("a2")}};
        m_index.reset(new FTIndex(accounts, EngineOptions{m_hooks, {}}));
        ASSERT_EQ(0, m_index->init(m_dir.widePath(), 0));
        ASSERT_TRUE(m_index->waitUntilApplied(10000));
    }
    void TearDown() override {
        if (m_index) m_index->unInit();
    }
    // The next batch finds a1's index directory replaced by a file: its commit fails, as
    // would a disk that stops answering. heal() puts the directory back.
    void breakNextBatch() {
        FTIndex::WorkerHooks hooks;
        hooks.batchTaken = [this](size_t) {
            if (m_broken.exchange(true)) return;
            ASSERT_EQ(0, rename(index().c_str(), (index() + ".away").c_str()));
            testsupport::writeFile(index(), "in the way");
        };
        m_hooks->setWorkerHooks(hooks);
    }
    void heal() {
        ASSERT_EQ(0, remove(index().c_str()));
        ASSERT_EQ(0, rename((index() + ".away").c_str(), index().c_str()));
    }
    std::string index() const { return m_dir.file("a1") + "/index"; }
    Strings all(const std::string& accountId) { return enginetest::allMail(*m_index, accountId); }

    TempDir m_dir;
    std::shared_ptr<EngineTestHooks> m_hooks;
    std::unique_ptr<FTIndex> m_index;
    std::atomic<bool> m_broken{false};
};

// Records applied before the fault (in the backup and after it), the failed batch and the
// writes made during the fault are each searchable once after it; the worker never ended.
TEST_F(TransientFaultTest, FailedBatchIsRevertedAndReplayedOnceTheFaultIsGone) {
    e2e::Settings settings;
    settings.copyDeltaSizeKiB = 1;  // the first list is backed up
    start(settings);
    std::list<FTDocument> backedUp;
    for (int i = 0; i < 20; ++i) backedUp.push_back(doc("b" + std::to_string(i), "backed-up"));
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", backedUp));
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    ASSERT_TRUE(waitUntil([&] { return m_index->dataFileForTest().getBackupSize() == 0; }));
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("w", "applied")));
    ASSERT_TRUE(m_index->waitUntilApplied(10000));

    breakNextBatch();
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("f", "failed-batch")));
    ASSERT_EQ(0, m_index->insert(u"a2", "mail", doc("o", "other-account")));
    ASSERT_TRUE(waitUntil([&] { return m_index->faultCode() != 0; }));
    // During the fault: writes are taken, nothing is applied, no call waits for the worker.
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("d", "during")));
    EXPECT_FALSE(m_index->waitUntilApplied(300));
    auto merge = std::async(std::launch::async, [&] { return m_index->merge(u"a1"); });
    ASSERT_EQ(std::future_status::ready, merge.wait_for(std::chrono::seconds(20)));
    EXPECT_NE(0, merge.get());
    std::list<FTAccount> accounts{FTAccount{u"a1", m_dir.wideFile("a1")}};
    auto rebuild = std::async(std::launch::async, [&] { return m_index->reIndexSync(accounts); });
    ASSERT_EQ(std::future_status::ready, rebuild.wait_for(std::chrono::seconds(20)));
    EXPECT_NE(0, rebuild.get()) << "nothing is rebuilt under a fault";
    EXPECT_TRUE(m_index->isWorkerAlive());

    heal();
    ASSERT_TRUE(m_index->waitUntilApplied(30000));
    EXPECT_EQ(0, m_index->faultCode());
    Strings expected(20, "backed-up");
    expected.insert(expected.begin(), "applied");
    expected.insert(expected.end(), {"during", "failed-batch"});
    EXPECT_EQ(expected, all("a1"));
    EXPECT_EQ(Strings{"other-account"}, all("a2"));
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("n", "next")));
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    EXPECT_EQ(24u, all("a1").size());
    EXPECT_EQ(0, m_index->merge(u"a1"));
}

// A compaction of the task log that cannot be made (here its temporary's name is taken by
// a directory; on a full disk, for want of room to copy the live part) leaves the log as it
// was and stops nothing: the batches after it are applied, and once the name is free the
// log is compacted again.
TEST_F(TransientFaultTest, ALogCompactionThatFailsStopsNoBatch) {
    e2e::Settings settings;
    settings.copyDeltaSizeKiB = 1;  // a backup, and then a compaction, after every batch
    settings.minMergeSizeKiB = 1;
    start(settings);
    const std::string temp = m_dir.path() + "/record_temp.dat";
    ASSERT_TRUE(std::filesystem::create_directory(temp));
    FTDataFile& log = m_index->dataFileForTest();
    // One list, one batch: backed up once applied, and the compaction that follows at
    // once cannot be made.
    auto insertAll = [&](const std::string& prefix) {
        std::list<FTDocument> list;
        for (int i = 0; i < 40; ++i) list.push_back(doc(prefix + std::to_string(i), "kept"));
        ASSERT_EQ(0, m_index->insert(u"a1", "mail", list));
        ASSERT_TRUE(m_index->waitUntilApplied(30000));
        ASSERT_TRUE(waitUntil([&] { return log.header().backupSeekSize == log.header().endSize; }));
    };
    insertAll("r");
    insertAll("s");
    EXPECT_EQ(0, m_index->faultCode());
    EXPECT_EQ(Strings(80, "kept"), all("a1"));
    const uintmax_t grown = std::filesystem::file_size(m_dir.path() + "/record.dat");

    std::filesystem::remove(temp);
    insertAll("t");
    EXPECT_EQ(120u, all("a1").size());
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::file_size(m_dir.path() + "/record.dat") < grown; }));
}

// Under a lasting fault a writer that finds the queue full (Wait=1) hears the fault's code
// at once instead of waiting for room the worker cannot make.
TEST_F(TransientFaultTest, FullQueueUnderAFaultRefusesWithItsCode) {
    e2e::Settings settings;
    settings.taskSize = 1;
    start(settings);
    breakNextBatch();
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("f", "failed-batch")));
    ASSERT_TRUE(waitUntil([&] { return m_index->faultCode() != 0; }));
    const int fault = m_index->faultCode();
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("q", "queued")));
    auto full = std::async(std::launch::async, [&] { return m_index->insert(u"a1", "mail", doc("x", "no-room")); });
    ASSERT_EQ(std::future_status::ready, full.wait_for(std::chrono::seconds(20)));
    EXPECT_EQ(fault, full.get());
    heal();
    ASSERT_TRUE(m_index->waitUntilApplied(30000));
    EXPECT_EQ((Strings{"failed-batch", "queued"}), all("a1"));
}

}  // namespace
