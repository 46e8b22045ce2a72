#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "os/spin_lock.h"

using namespace NOsAbstract;

namespace {

struct Form {
    const char* label;
    bool multiProcessor;
    int threads;
    int rounds;  // the single-processor form sleeps 10 ms per collision, so fewer rounds
};

class SpinLockTest : public testing::TestWithParam<Form> {
protected:
    void SetUp() override { OSSetMultiProcessor(GetParam().multiProcessor); }
    void TearDown() override { OSSetMultiProcessor(true); }
};

}  // namespace

// The word is 1 when free and 0 when held, in both forms, and back to 1 after use.
TEST_P(SpinLockTest, WordValues) {
    OSSpinLock lock;
    OSSpinInit(&lock);
    EXPECT_EQ(1, lock.word.load());
    {
        OSSpinGuard guard(lock);
        EXPECT_EQ(0, lock.word.load());
    }
    EXPECT_EQ(1, lock.word.load());
    OSSpinDestroy(&lock);
    EXPECT_EQ(1, lock.word.load());
}

// Lost updates of a plain counter show a lock that lets two holders in; a word left
// other than 1 shows waiters whose back-off does not balance.
TEST_P(SpinLockTest, ExcludesOtherThreads) {
    OSSpinLock lock;
    OSSpinInit(&lock);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < GetParam().threads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < GetParam().rounds; ++i) {
                OSSpinGuard guard(lock);
                long seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(static_cast<long>(GetParam().threads) * GetParam().rounds, counter);
    EXPECT_EQ(1, lock.word.load());
}

INSTANTIATE_TEST_SUITE_P(Forms, SpinLockTest,
                         testing::Values(Form{"multi", true, 4, 5000}, Form{"single", false, 2, 100}),
                         [](const testing::TestParamInfo<Form>& info) { return std::string(info.param.label); });
