// The retry budget: how many pauses a thread's retries get, that one call's steps share
// one allowance, and that a stop ends every pause and retry at once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/error_codes.h"
#include "os/file.h"
#include "os/ft_util.h"
#include "os/io_policy.h"
#include "os/retry_budget.h"
#include "support/test_support.h"

using namespace NOsAbstract;
using std::chrono::milliseconds;

namespace {

// Pauses of wanted granted before retryPause says no more (at most limit asked).
int pausesGranted(milliseconds wanted, int limit = 100) {
    int granted = 0;
    while (granted < limit && retryPause(wanted)) ++granted;
    return granted;
}

TEST(RetryBudgetTest, AllowanceBoundsThePausesOfTheThread) {
    struct Case {
        int allowanceMs;
        int wantedMs;
        int granted;  // the last one may be cut to what is left
    };
    const Case cases[] = {{50, 20, 3}, {40, 20, 2}, {0, 20, 0}, {30, 0, 100}};
    for (const Case& c : cases) {
        RetryBudgetScope budget{milliseconds(c.allowanceMs)};
        EXPECT_EQ(c.granted, pausesGranted(milliseconds(c.wantedMs)))
            << "allowance " << c.allowanceMs << " ms, pauses of " << c.wantedMs << " ms";
    }
    // Without a budget the callers' counts are the only bound.
    EXPECT_EQ(100, pausesGranted(milliseconds(0)));
}

TEST(RetryBudgetTest, InnerScopesDrawOnTheOuterBudget) {
    RetryBudgetScope call{milliseconds(30)};
    {
        RetryBudgetScope step{milliseconds(1000)};
        EXPECT_TRUE(retryPause(milliseconds(20)));
    }
    EXPECT_TRUE(retryPause(milliseconds(20)));  // the 10 ms left
    EXPECT_FALSE(retryPause(milliseconds(20)));
}

// unInit's stop must not wait out anybody's pause: a worker's 60 s pause ends when it is set.
TEST(RetryBudgetTest, StopEndsPausesAndRetriesAtOnce) {
    IoPolicy policy;
    auto pausing = [&policy](bool retry) {
        return std::async(std::launch::async, [&policy, retry] {
            IoPolicyScope scope(policy);
            return retry ? retryPause(milliseconds(60000)) : waitPause(milliseconds(60000));
        });
    };
    auto retrying = pausing(true);
    auto waiting = pausing(false);
    policy.setStopping(true);
    ASSERT_EQ(std::future_status::ready, retrying.wait_for(std::chrono::seconds(15)));
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(15)));
    EXPECT_FALSE(retrying.get());
    EXPECT_FALSE(waiting.get());

    IoPolicyScope scope(policy);
    RetryBudgetScope budget;
    EXPECT_FALSE(retryPause(milliseconds(0)));
    policy.setStopping(false);
    EXPECT_TRUE(retryPause(milliseconds(0)));
}

// A policy that would retry an open for ever gives up once the call's budget is spent.
TEST(RetryBudgetTest, OpenRetryEndsWithTheBudget) {
    testsupport::TempDir dir;
    OSMakeDirs(dir.wideFile("in-the-way"));
    IoPolicy patient(OpenRetry{1000000, 1});
    auto open = std::async(std::launch::async, [&] {
        IoPolicyScope scope(patient);
        RetryBudgetScope budget{milliseconds(50)};
        return FTUtil::openOrCreateWithRetry(dir.wideFile("in-the-way"));
    });
    ASSERT_EQ(std::future_status::ready, open.wait_for(std::chrono::seconds(15)));
    EXPECT_EQ(kNoFileHandle, open.get());
}

}  // namespace
