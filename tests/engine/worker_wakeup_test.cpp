// An idle worker is woken by the write itself, never by the end of its pause: with the
// pause made endless, every write must still be applied, whether it arrives on an idle
// engine, while a batch is being applied, or while the worker finishes a batch and backs
// up. A write the worker were not woken for would wait for ever, and the test fail at its
// deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "engine/engine_test_util.h"
#include "engine/ft_index.h"
#include "support/test_support.h"

using testsupport::TempDir;
using testsupport::u16;
using testsupport::waitUntil;
using Strings = std::vector<std::string>;

namespace {

constexpr int kDeadlineMs = 30000;

// Data past CopyDeltaSize=1 (KiB): the batch that applies it is followed by a backup.
std::string padded(const std::string& id) { return "x" + id + std::string(1100, 'p'); }

class WorkerWakeupTest : public ::testing::TestWithParam<int> {
protected:
    void start() {
        e2e::Settings settings;
        settings.indexThreads = GetParam();
        // A batch with a padded record is followed by a backup, so that writes also meet
        // a worker that backs up.
        settings.copyDeltaSizeKiB = 1;
        e2e::writeConf(m_dir.path(), settings);
        m_hooks->setWorkerHooks(hooks());
        m_index.reset(new FTIndex({FTAccount{u"a1", m_dir.wideFile("a1")}}, EngineOptions{m_hooks, {}}));
        ASSERT_EQ(0, m_index->init(m_dir.widePath(), 0));
        ASSERT_TRUE(waitUntil([&] { return m_index->isReady(); }));
    }

    void TearDown() override {
        if (m_index) m_index->unInit();
    }

    FTIndex::WorkerHooks hooks() const {
        FTIndex::WorkerHooks hooks;
        hooks.idleWaitMs = -1;
        return hooks;
    }

    // Inserts id from a host thread and returns once the insert did.
    void insertFromHost(const std::string& id) {
        auto write = std::async(std::launch::async, [this, id] {
            return m_index->insert(u"a1", "mail", enginetest::recordDocument(id, id));
        });
        ASSERT_EQ(0, write.get());
    }

    TempDir m_dir;
    std::shared_ptr<EngineTestHooks> m_hooks = std::make_shared<EngineTestHooks>();
    std::unique_ptr<FTIndex> m_index;
};

TEST_P(WorkerWakeupTest, EveryWriteIsAppliedWithoutThePauseEnding) {
    start();
    // A lone write on an idle engine, twice: the second finds a worker that applied a batch.
    for (const char* id : {"1", "2"}) {
        ASSERT_EQ(0, m_index->insert(u"a1", "mail", enginetest::recordDocument(id, id)));
        ASSERT_TRUE(m_index->waitUntilApplied(kDeadlineMs)) << "write " << id;
    }
    // Writes queued while the worker is busy, which does not wake it: the worker must look
    // at the queue before it waits again.
    struct Step {
        const char* when;
        std::string id;
    };
    const std::vector<Step> steps = {{"taken", "3"}, {"applied", "4"}};
    for (const Step& step : steps) {
        FTIndex::WorkerHooks busy = hooks();
        // Shared: the worker's copy of the hooks may outlive this step.
        struct Flags {
            std::atomic<bool> claimed{false};
            std::atomic<bool> written{false};
        };
        auto flags = std::make_shared<Flags>();
        auto writeOnce = [this, flags, id = step.id](size_t) {
            if (flags->claimed.exchange(true)) return;
            insertFromHost(id);
            flags->written = true;
        };
        if (std::string(step.when) == "taken") {
            busy.batchTaken = writeOnce;
        } else {
            busy.batchApplied = writeOnce;
        }
        m_hooks->setWorkerHooks(busy);
        ASSERT_EQ(0, m_index->insert(u"a1", "mail", enginetest::recordDocument("x" + step.id, padded(step.id))));
        // waitUntilApplied waits for what is queued when it is called.
        ASSERT_TRUE(waitUntil([&] { return flags->written.load(); }));
        ASSERT_TRUE(m_index->waitUntilApplied(kDeadlineMs)) << "write while the batch was " << step.when;
        m_hooks->setWorkerHooks(hooks());
    }
    EXPECT_EQ((Strings{"1", "2", "3", "4", padded("3"), padded("4")}), enginetest::allMail(*m_index, "a1"));
}

INSTANTIATE_TEST_SUITE_P(IndexThreads, WorkerWakeupTest, ::testing::Values(1, 4));

}  // namespace
