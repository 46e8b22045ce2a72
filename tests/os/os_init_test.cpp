#include <gtest/gtest.h>

#include "os/clock.h"
#include "os/mem_pool.h"
#include "os/os_init.h"
#include "support/test_support.h"

using namespace NOsAbstract;

// Without the clock timer every read is fresh, so timestamps never freeze.
TEST(OsInitTest, ClockWithoutTimerReadsTheTime) {
    ASSERT_FALSE(OSClockRunning());
    uint64_t first = OSGetTimeMs();
    EXPECT_NEAR(static_cast<double>(OSReadTimeMs()), static_cast<double>(first), 1000.0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return OSGetTimeMs() > first; }));
}

// The first read after the start, before the timer's first run, is the current time,
// and the timer keeps the cache moving.
TEST(OsInitTest, ClockBeforeAndAfterFirstTick) {
    ASSERT_TRUE(OSInitialize());
    EXPECT_TRUE(OSClockRunning());
    uint64_t first = OSGetTimeMs();
    EXPECT_NE(0u, first);
    EXPECT_NEAR(static_cast<double>(OSReadTimeMs()), static_cast<double>(first), 1000.0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return OSGetTimeMs() > first; }));
    EXPECT_TRUE(OSDestroy());
    EXPECT_FALSE(OSClockRunning());
}

// Two engines in one process: only the last OSDestroy stops the layer.
TEST(OsInitTest, StartAndStopAreCounted) {
    ASSERT_TRUE(OSInitialize());
    OSMemPool* pool = processPool.load();
    ASSERT_NE(nullptr, pool);
    ASSERT_TRUE(OSInitialize());
    EXPECT_EQ(pool, processPool.load());
    EXPECT_EQ(2, OSInitializeCount());
    EXPECT_TRUE(OSDestroy());
    EXPECT_EQ(pool, processPool.load());
    EXPECT_TRUE(OSClockRunning());
    EXPECT_TRUE(OSDestroy());
    EXPECT_EQ(nullptr, processPool.load());
    EXPECT_FALSE(OSClockRunning());
    // An unmatched stop changes nothing, and the layer starts again afterwards.
    EXPECT_TRUE(OSDestroy());
    EXPECT_EQ(0, OSInitializeCount());
    ASSERT_TRUE(OSInitialize());
    EXPECT_NE(nullptr, processPool.load());
    EXPECT_TRUE(OSDestroy());
}
