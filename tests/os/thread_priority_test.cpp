// Idle CPU and I/O priority for one thread, and what the kernel then reports about it.
#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <thread>

#include "os/thread_message.h"
#include "os/thread_priority.h"
#include "support/thread_stat.h"

using namespace NOsAbstract;

namespace {
constexpr int kIoClassIdle = 3;

bool refusedBySystem(int error) { return error == EPERM || error == EACCES || error == ENOSYS; }
}  // namespace

// Only the thread that asks changes; the kernel's own report agrees with the reader.
TEST(ThreadPriorityTest, IdlePriorityChangesOnlyTheCallingThread) {
    const int self = static_cast<int>(OSCurrentThreadId());
    const OSThreadPriority before = OSGetThreadPriority(0);
    ASSERT_NE(SCHED_IDLE, before.cpuPolicy);
    ASSERT_NE(-1, before.ioClass);
    ASSERT_EQ(before.cpuPolicy, OSGetThreadPriority(self).cpuPolicy);

    OSIdlePriorityResult result;
    OSThreadPriority inside;
    int tid = 0;
    std::thread worker([&] {
        tid = static_cast<int>(OSCurrentThreadId());
        result = OSUseIdlePriority();
        inside = OSGetThreadPriority(0);
        // Still alive while the others look at it from outside.
        const testsupport::ThreadStat stat = testsupport::threadStat(tid);
        EXPECT_TRUE(stat.found);
        EXPECT_EQ(inside.cpuPolicy, stat.policy);
        const OSThreadPriority outside = OSGetThreadPriority(tid);
        EXPECT_EQ(inside.cpuPolicy, outside.cpuPolicy);
        EXPECT_EQ(inside.ioClass, outside.ioClass);
    });
    worker.join();
    if (refusedBySystem(result.cpuError) || refusedBySystem(result.ioError)) {
        GTEST_SKIP() << "the system refuses idle priority here";
    }
    EXPECT_TRUE(result.complete()) << result.cpuError << " " << result.ioError;
    EXPECT_EQ(SCHED_IDLE, inside.cpuPolicy);
    EXPECT_EQ(kIoClassIdle, inside.ioClass);

    const OSThreadPriority after = OSGetThreadPriority(0);
    EXPECT_EQ(before.cpuPolicy, after.cpuPolicy);
    EXPECT_EQ(before.ioClass, after.ioClass);
}

TEST(ThreadPriorityTest, NameIsCutToWhatTheSystemKeeps) {
    std::thread named([] {
        OSSetCurrentThreadName("a-rather-long-thread-name");
        EXPECT_EQ("a-rather-long-t", testsupport::threadStat(static_cast<int>(OSCurrentThreadId())).name);
    });
    named.join();
}
