#include "os/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "os/io_policy.h"

using NOsAbstract::IoPolicy;
using NOsAbstract::WorkPool;

TEST(WorkPoolTest, EachThreadStartsBoundAndEveryPostedJobRunsBeforeStopReturns) {
    IoPolicy policy;
    std::atomic<int> started{0};
    std::atomic<int> boundStarts{0};
    std::mutex lock;
    std::set<int> threads;
    int runs = 0;
    int unbound = 0;
    WorkPool pool;
    ASSERT_TRUE(pool.start(3, "test-pool", &policy, [&] {
        ++started;
        if (NOsAbstract::currentIoPolicy() == &policy) ++boundStarts;
    }));
    EXPECT_EQ(3, pool.size());
    for (int i = 0; i < 200; ++i) {
        pool.post([&](int thread) {
            std::lock_guard<std::mutex> guard(lock);
            threads.insert(thread);
            ++runs;
            if (NOsAbstract::currentIoPolicy() != &policy) ++unbound;
        });
    }
    pool.stop();
    EXPECT_EQ(0, pool.size());
    EXPECT_EQ(200, runs);
    EXPECT_EQ(0, unbound);
    EXPECT_EQ(3, started.load());
    EXPECT_EQ(3, boundStarts.load());
    for (int thread : threads) {
        EXPECT_GE(thread, 1);
        EXPECT_LE(thread, 3);
    }
    // A stopped pool starts again, and a pool of none is stopped at once.
    ASSERT_TRUE(pool.start(1, "test-pool", nullptr, nullptr));
    pool.post([&](int) { ++runs; });
    pool.stop();
    EXPECT_EQ(201, runs);
    ASSERT_TRUE(pool.start(0, "test-pool", nullptr, nullptr));
    EXPECT_EQ(0, pool.size());
}

// A step asked for while threads are still starting reaches each of them once (a thread
// that began after the request once missed it, and runOnEach waited for ever).
TEST(WorkPoolTest, RunOnEachRightAfterStartReachesEveryThread) {
    for (int round = 0; round < 50; ++round) {
        WorkPool pool;
        ASSERT_TRUE(pool.start(4, "test-pool", nullptr, nullptr));
        std::atomic<int> steps{0};
        pool.runOnEach([&] { ++steps; });
        EXPECT_EQ(4, steps.load());
        pool.runOnEach([&] { ++steps; });
        EXPECT_EQ(8, steps.load());
        pool.stop();
    }
}
