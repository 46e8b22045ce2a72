#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "os/mem_pool.h"
#include "os/os_init.h"

using namespace NOsAbstract;

TEST(MemPoolTest, FlagsWithBothBitsAreRefused) {
    EXPECT_EQ(nullptr, OSMemPoolCreate(kPoolThreadOwned | kPoolReserved));
    OSMemPool* pool = OSMemPoolCreate(kPoolReserved);
    ASSERT_NE(nullptr, pool);
    EXPECT_TRUE(OSMemPoolDestroy(pool));
    EXPECT_FALSE(OSMemPoolDestroy(nullptr));
}

// The caller's bytes are aligned like malloc's, the guard sits right behind them, and
// the counts follow every allocation and free.
TEST(MemPoolTest, BlockLayoutAndCounts) {
    OSMemPool* pool = OSMemPoolCreate(0);
    ASSERT_NE(nullptr, pool);
    OSMemResetCounters();
    for (size_t length : {size_t(0), size_t(1), size_t(7), size_t(13), size_t(100)}) {
        auto* bytes = static_cast<unsigned char*>(OSMemAlloc(pool, length));
        ASSERT_NE(nullptr, bytes);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(bytes) % alignof(std::max_align_t)) << length;
        std::memset(bytes, 0xAB, length);
        EXPECT_EQ(kGuardInUse, OSMemGuardWord(bytes)) << length;
        uint32_t behind;
        std::memcpy(&behind, bytes + length, sizeof behind);
        EXPECT_EQ(0xDDDDDDDDu, behind) << length;
        OSMemFree(bytes);
    }
    EXPECT_EQ(5, pool->allocations.load());
    EXPECT_EQ(5, pool->frees.load());
    EXPECT_EQ(5u, OSMemAllocCount());
    EXPECT_EQ(5u, OSMemFreeCount());
    OSMemFree(nullptr);
    EXPECT_EQ(5u, OSMemFreeCount());
    EXPECT_EQ(nullptr, OSMemAlloc(nullptr, 8));
    OSMemPoolDestroy(pool);
}

TEST(MemPoolTest, StrDupLimit) {
    OSMemPool* pool = OSMemPoolCreate(0);
    std::string longest(9999, 'x');
    char* copy = OSStrDup(pool, longest.c_str());
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(longest, copy);
    EXPECT_EQ(kGuardInUse, OSMemGuardWord(copy));
    OSMemFree(copy);
    EXPECT_EQ(nullptr, OSStrDup(pool, std::string(10000, 'x').c_str()));
    EXPECT_EQ(nullptr, OSStrDup(pool, nullptr));
    char* empty = OSStrDup(pool, "");
    ASSERT_NE(nullptr, empty);
    EXPECT_STREQ("", empty);
    OSMemFree(empty);
    OSMemPoolDestroy(pool);
}

// Blocks still live when their pool is destroyed go with it (the leak checker of the
// sanitizer build sees any that would not).
TEST(MemPoolTest, DestroyFreesLiveBlocks) {
    OSMemPool* pool = OSMemPoolCreate(0);
    void* kept[3];
    for (auto& block : kept) block = OSMemAlloc(pool, 64);
    OSMemFree(kept[1]);  // unlinking from the middle keeps the list whole
    EXPECT_TRUE(OSMemPoolDestroy(pool));
}

TEST(MemPoolTest, ThreadPoolsAreListedAndUnlinked) {
    OSMemPool* first = OSMemPoolCreate(kPoolThreadOwned);
    OSMemPool* second = OSMemPoolCreate(kPoolThreadOwned);
    OSMemPool* shared = OSMemPoolCreate(0);
    EXPECT_EQ(second, OSThreadPoolList());
    EXPECT_EQ(first, second->next);
    EXPECT_EQ(nullptr, shared->next);
    OSMemPoolDestroy(second);
    EXPECT_EQ(first, OSThreadPoolList());
    // Another thread's list is its own.
    std::thread([] { EXPECT_EQ(nullptr, OSThreadPoolList()); }).join();
    OSMemPoolDestroy(first);
    EXPECT_EQ(nullptr, OSThreadPoolList());
    OSMemPoolDestroy(shared);
}

// OSAttach gives the thread its pool; nested attaches are counted (two engines started
// from one thread), and the last OSDetach destroys every pool of the thread.
TEST(MemPoolTest, AttachAndDetach) {
    ASSERT_TRUE(OSAttach());
    OSMemPool* pool = OSThreadPool();
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(pool, OSThreadPoolList());
    void* block = OSMemAlloc(pool, 32);
    ASSERT_NE(nullptr, block);
    OSMemPoolCreate(kPoolThreadOwned);
    ASSERT_TRUE(OSAttach());
    EXPECT_EQ(pool, OSThreadPool());
    EXPECT_TRUE(OSDetach());
    EXPECT_EQ(pool, OSThreadPool());
    EXPECT_TRUE(OSDetach());
    EXPECT_EQ(nullptr, OSThreadPool());
    EXPECT_EQ(nullptr, OSThreadPoolList());
    EXPECT_TRUE(OSDetach());
}

// processPool is shared: blocks are allocated on one thread and freed on another.
TEST(MemPoolTest, ProcessPoolAcrossThreads) {
    ASSERT_TRUE(OSInitialize());
    OSMemPool* pool = processPool.load();
    ASSERT_NE(nullptr, pool);
    int before = pool->allocations.load();
    int freesBefore = pool->frees.load();
    std::vector<std::thread> threads;
    std::vector<std::vector<char*>> made(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&made, pool, t] {
            for (int i = 0; i < 500; ++i) made[t].push_back(OSStrDup(pool, "block"));
        });
    }
    for (auto& thread : threads) thread.join();
    threads.clear();
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&made, t] {
            for (char* block : made[(t + 1) % 4]) OSMemFree(block);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(before + 2000, pool->allocations.load());
    EXPECT_EQ(freesBefore + 2000, pool->frees.load());
    EXPECT_TRUE(OSDestroy());
    EXPECT_EQ(nullptr, processPool.load());
}
