// The worker's CPU policy, I/O class and nice value under each Throttle mode, and the
// engine going on when the system refuses idle priority.
#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <memory>

#include "e2e/e2e_fixture.h"
#include "engine/engine_test_util.h"
#include "engine/ft_index.h"
#include "os/thread_message.h"
#include "os/thread_priority.h"
#include "support/test_support.h"
#include "support/thread_stat.h"

using testsupport::TempDir;
using testsupport::u16;

namespace {

constexpr int kIoClassIdle = 3;
const char kWorkerName[] = "quarnix-worker";
const char kBuilderName[] = "quarnix-builder";
const char kWriterName[] = "quarnix-writer";

FTDocument record(const std::string& id) {
    FTDocument document;
    document.fields["id"] = FTField("id", id);
    document.fields["kind"] = FTField("kind", "rec");
    document.fields["data"] = FTField("data", id);
    return document;
}

class WorkerPriorityTest : public ::testing::Test {
protected:
    void start(const std::string& throttle, const FTIndex::WorkerHooks& hooks = FTIndex::WorkerHooks()) {
        e2e::Settings settings;
        settings.throttle = throttle;
        e2e::writeConf(m_dir.path(), settings);
        m_index.reset(new FTIndex({FTAccount{u"a1", m_dir.wideFile("a1")}}, enginetest::withWorkerHooks(hooks)));
        ASSERT_EQ(0, m_index->init(m_dir.widePath(), 0));
        // Past recovery, the worker's priority is final.
        ASSERT_TRUE(m_index->waitUntilApplied(10000));
        m_worker = testsupport::findThread(kWorkerName);
        ASSERT_NE(0, m_worker);
    }

    void TearDown() override {
        if (m_index) m_index->unInit();
    }

    size_t logCount(const std::string& needle) {
        const std::string log = testsupport::readFile(m_dir.file("quarnixLog.log"));
        size_t n = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
        return n;
    }

    TempDir m_dir;
    std::unique_ptr<FTIndex> m_index;
    int m_worker = 0;
};

// Idle priority by default and by name, for the worker, its builders and writers alone; the other
// modes leave the policy and the I/O class as the host's, with the pausing mode one nice
// step down.
TEST_F(WorkerPriorityTest, WorkerPriorityFollowsTheMode) {
    const int host = static_cast<int>(NOsAbstract::OSCurrentThreadId());
    const NOsAbstract::OSThreadPriority hostBefore = NOsAbstract::OSGetThreadPriority(0);
    const int hostNice = testsupport::threadStat(host).nice;
    const struct {
        const char* throttle;  // "": key absent
        bool idle;
        int niceStep;
    } cases[] = {{"", true, 0}, {"idle", true, 0}, {"1", false, 1}, {"0", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("Throttle=") + c.throttle);
        start(c.throttle);
        const NOsAbstract::OSThreadPriority worker = NOsAbstract::OSGetThreadPriority(m_worker);
        const testsupport::ThreadStat stat = testsupport::threadStat(m_worker);
        if (c.idle && logCount("idle priority refused") != 0) GTEST_SKIP() << "the system refuses idle priority";
        EXPECT_EQ(c.idle ? SCHED_IDLE : hostBefore.cpuPolicy, worker.cpuPolicy);
        EXPECT_EQ(worker.cpuPolicy, stat.policy);
        EXPECT_EQ(c.idle ? kIoClassIdle : hostBefore.ioClass, worker.ioClass);
        if (!c.idle) {
            EXPECT_EQ(hostNice + c.niceStep, stat.nice);
        }

        // No other thread of the process was lowered, the host's least of all, also not by
        // its writes and searches.
        ASSERT_EQ(0, m_index->insert(u"a1", "mail", record("1")));
        enginetest::allMail(*m_index, "a1");
        int idleThreads = 0;
        int builders = 0;
        int writers = 0;
        for (int tid : testsupport::threadIds()) {
            const testsupport::ThreadStat thread = testsupport::threadStat(tid);
            idleThreads += thread.policy == SCHED_IDLE;
            builders += thread.name == kBuilderName;
            writers += thread.name == kWriterName;
            if (thread.name != kBuilderName && thread.name != kWriterName) continue;
            EXPECT_EQ(c.idle ? kIoClassIdle : hostBefore.ioClass, NOsAbstract::OSGetThreadPriority(tid).ioClass);
            if (!c.idle) {
                EXPECT_EQ(hostNice + c.niceStep, thread.nice);
            }
        }
        const int threads = FTConfig::defaultIndexThreads();
        EXPECT_EQ(threads - 1, builders);
        EXPECT_EQ(threads > 1 ? threads : 0, writers);
        EXPECT_EQ(c.idle ? 1 + builders + writers : 0, idleThreads);
        const NOsAbstract::OSThreadPriority hostAfter = NOsAbstract::OSGetThreadPriority(0);
        EXPECT_EQ(hostBefore.cpuPolicy, hostAfter.cpuPolicy);
        EXPECT_EQ(hostBefore.ioClass, hostAfter.ioClass);
        m_index->unInit();
        m_index.reset();
    }
}

// A refusal is one warning line; the worker then indexes at the priority it has.
TEST_F(WorkerPriorityTest, RefusedIdlePriorityIsLoggedOnceAndIndexingGoesOn) {
    FTIndex::WorkerHooks hooks;
    hooks.useIdlePriority = [] {
        NOsAbstract::OSIdlePriorityResult refused;
        refused.cpuError = EPERM;
        refused.ioError = EPERM;
        return refused;
    };
    start("idle", hooks);
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", record("kept")));
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    EXPECT_EQ(std::vector<std::string>{"kept"}, enginetest::allMail(*m_index, "a1"));
    m_index->unInit();
    m_index.reset();
    EXPECT_EQ(1u, logCount("警告, 客户端搜索模块: FTIndex::enterIdlePriority idle priority refused"));
}

// Under Throttle=idle the worker's steps that take the host's locks run on a thread of
// normal priority, which lives only while the worker does; the writes are applied through
// it as ever. The other modes start no such thread.
TEST_F(WorkerPriorityTest, SharedStepsOfAnIdleWorkerRunAtNormalPriority) {
    const NOsAbstract::OSThreadPriority host = NOsAbstract::OSGetThreadPriority(0);
    size_t inserted = 0;
    for (const char* throttle : {"idle", "0"}) {
        SCOPED_TRACE(throttle);
        start(throttle);
        int steps = testsupport::findThread("quarnix-steps");
        if (std::string(throttle) == "idle") {
            // The worker starts the thread itself, maybe after start() returned.
            ASSERT_TRUE(testsupport::waitUntil([&] { return (steps = testsupport::findThread("quarnix-steps")) != 0; },
                                               std::chrono::seconds(10)));
            EXPECT_EQ(host.cpuPolicy, testsupport::threadStat(steps).policy);
            EXPECT_EQ(host.ioClass, NOsAbstract::OSGetThreadPriority(steps).ioClass);
        } else {
            EXPECT_EQ(0, steps);
        }
        std::list<FTDocument> documents;
        for (int i = 0; i < 50; ++i) documents.push_back(record(std::to_string(i)));
        ASSERT_EQ(0, m_index->insert(u"a1", "mail", documents));
        inserted += documents.size();
        ASSERT_TRUE(m_index->waitUntilApplied(20000));
        EXPECT_EQ(inserted, enginetest::allMail(*m_index, "a1").size());
        m_index->unInit();
        m_index.reset();
        EXPECT_EQ(0, testsupport::findThread("quarnix-steps"));
    }
}

}  // namespace
