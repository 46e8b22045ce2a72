/*
 * Sleeps between retries in short slices, checking for a stop before each one, and charges the
 * pauses to a thread-local budget if a scope has bound one.
 */
#include "os/retry_budget.h"

#include <algorithm>
#include <thread>

#include "os/io_policy.h"

namespace NOsAbstract {

namespace {

// A stop is noticed within this much of a pause.
constexpr std::chrono::milliseconds kStopPoll{10};

struct Budget {
    bool bound = false;
    std::chrono::milliseconds left{0};
};
thread_local Budget t_budget;

bool stopping() {
    const IoPolicy* policy = currentIoPolicy();
    return policy != nullptr && policy->stopRequested();
}

// Sleeps length unless the thread's engine stops first; false on a stop.
bool sleepUnlessStopping(std::chrono::milliseconds length) {
    const auto deadline = std::chrono::steady_clock::now() + length;
    while (!stopping()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // What is left is cut to whole milliseconds, so a remainder under 1 ms ends the pause.
        if (left.count() <= 0) return true;
        std::this_thread::sleep_for(std::min(left, kStopPoll));
    }
    return false;
}

}  // namespace

// Only the scope that finds no budget bound sets one, and only that scope clears it; an inner
// scope's allowance is ignored.
RetryBudgetScope::RetryBudgetScope(std::chrono::milliseconds allowance) : m_bound(!t_budget.bound) {
    if (m_bound) t_budget = Budget{true, allowance};
}

RetryBudgetScope::~RetryBudgetScope() {
    if (m_bound) t_budget = Budget{};
}

bool retryPause(std::chrono::milliseconds wanted) {
    if (stopping()) return false;
    std::chrono::milliseconds length = wanted;
    if (t_budget.bound) {
        if (t_budget.left.count() <= 0) return false;
        length = std::min(wanted, t_budget.left);
        // Charged in full before sleeping. With 3000 ms left and 500 ms wanted, six pauses pass
        // and the seventh call returns false.
        t_budget.left -= length;
    }
    return sleepUnlessStopping(length);
}

bool waitPause(std::chrono::milliseconds wanted) { return sleepUnlessStopping(wanted); }

}  // namespace NOsAbstract
