#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "os/log.h"
#include "os/map_lock.h"
#include "support/test_support.h"

namespace {

void expectState(AccountMapLock& lock, AccountMapLock::State state, int readers) {
    EXPECT_EQ(state, lock.state());
    EXPECT_EQ(readers, lock.readerCount());
}

}  // namespace

TEST(AccountMapLockTest, ReadersShare) {
    AccountMapLock lock;
    EXPECT_TRUE(lock.getMapRead());
    EXPECT_TRUE(lock.getMapRead());
    expectState(lock, AccountMapLock::kRead, 2);
    lock.releaseMapRead();
    expectState(lock, AccountMapLock::kRead, 1);
    lock.releaseMapRead();
    expectState(lock, AccountMapLock::kFree, 0);
}

// A writer is admitted only when there is no reader and no writer, and a failed
// attempt of either kind changes nothing.
TEST(AccountMapLockTest, WriterExcludesAndIsExcluded) {
    AccountMapLock lock;
    ASSERT_TRUE(lock.getMapRead());
    EXPECT_FALSE(lock.getMapWrite());
    expectState(lock, AccountMapLock::kRead, 1);
    // A writer's release while readers hold the lock leaves it with them.
    lock.releaseMapWrite();
    expectState(lock, AccountMapLock::kRead, 1);
    lock.releaseMapRead();
    EXPECT_TRUE(lock.getMapWrite());
    expectState(lock, AccountMapLock::kWrite, 0);
    EXPECT_FALSE(lock.getMapRead());
    EXPECT_FALSE(lock.getMapWrite());
    expectState(lock, AccountMapLock::kWrite, 0);
    lock.releaseMapWrite();
    expectState(lock, AccountMapLock::kFree, 0);
}

// An unmatched releaseMapRead must not leave a negative count behind, which would keep
// the lock held for reading after the next reader left.
TEST(AccountMapLockTest, UnmatchedReadReleaseIsHarmless) {
    AccountMapLock lock;
    lock.releaseMapRead();
    expectState(lock, AccountMapLock::kFree, 0);
    ASSERT_TRUE(lock.getMapRead());
    lock.releaseMapRead();
    EXPECT_TRUE(lock.getMapWrite());
    lock.releaseMapWrite();
}

// The holds retry until the lock is theirs and log each failed attempt with their
// prefix; without a prefix they retry silently. The write hold also shows the level 0
// trace of every attempt.
TEST(AccountMapLockTest, HoldsRetryAndLog) {
    testsupport::TempDir dir;
    std::u16string path = dir.wideFile("holds.log");
    LogInit(0, false, &path);

    AccountMapLock lock;
    std::atomic<int> phase{0};
    ASSERT_TRUE(lock.getMapWrite());
    std::atomic<bool> silentDone{false};
    std::thread silent([&] {
        MapReadHold hold(lock, nullptr);
        silentDone = true;
    });
    std::thread reader([&] {
        MapReadHold hold(lock, "FTIndex::search");
        phase = 1;
        ASSERT_TRUE(testsupport::waitUntil([&] { return silentDone.load(); }));
        phase = 2;
    });
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::readFile(dir.file("holds.log")).find("FTIndex::search getMapRead failed") != std::string::npos; }));
    EXPECT_EQ(0, phase.load());
    EXPECT_FALSE(silentDone.load());
    lock.releaseMapWrite();
    ASSERT_TRUE(testsupport::waitUntil([&] { return phase == 2; }));
    std::thread writer;
    {
        // Our own read hold keeps the writer out, whatever the reader thread still holds.
        MapReadHold hold(lock, nullptr);
        writer = std::thread([&] {
            MapWriteHold hold(lock, "FTIndex::removeAccount");
            phase = 3;
        });
        ASSERT_TRUE(testsupport::waitUntil([&] {
            return testsupport::readFile(dir.file("holds.log")).find("FTIndex::removeAccount getMapWrite failed, retry...") !=
                   std::string::npos;
        }));
        EXPECT_EQ(2, phase.load());
    }
    reader.join();
    silent.join();
    writer.join();
    EXPECT_EQ(3, phase.load());
    expectState(lock, AccountMapLock::kFree, 0);
    LogClose();

    std::string log = testsupport::readFile(dir.file("holds.log"));
    EXPECT_NE(std::string::npos, log.find("一般日志, 客户端搜索模块: FTIndex::search getMapRead failed, retry...\n"));
    EXPECT_NE(std::string::npos, log.find("调试信息1, 客户端搜索模块: get map write, ret:0\n"));
    EXPECT_NE(std::string::npos, log.find("调试信息1, 客户端搜索模块: get map write, ret:1\n"));
    EXPECT_NE(std::string::npos, log.find("调试信息1, 客户端搜索模块: release map write\n"));
    EXPECT_EQ(std::string::npos, log.find("(null)"));
    EXPECT_EQ(std::string::npos, log.find(": getMapRead failed"));
}
