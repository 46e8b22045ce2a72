// What trying a failed file step again may cost: a host call must return with the step's
// code within a few seconds however long a fault lasts, and a stopping engine must not
// wait out anybody's retries.
//
// A budget is bound to a thread by a RetryBudgetScope: the engine binds one for each host
// call and for each pass of its worker. All retries the thread makes while it is bound
// share its allowance of pauses (kRetryAllowance); once it is spent, a step gets no more
// tries and returns its code. A thread without a budget pauses as long as it is asked and
// is bounded only by its callers' attempt counts. Every pause, budget or not, ends at once
// when the thread's IoPolicy is told to stop.
#ifndef QUARNIX_OS_RETRY_BUDGET_H
#define QUARNIX_OS_RETRY_BUDGET_H

#include <chrono>

namespace NOsAbstract {

// Pauses between retries per host call (and per worker pass): long enough for a file that
// another process holds for a moment or a directory swap to clear, short enough that a
// call under a lasting fault answers in a few seconds.
constexpr std::chrono::milliseconds kRetryAllowance{3000};

// Binds a budget of allowance to the calling thread while the scope lives. Scopes nest: an
// inner one keeps the outer budget, so every step of one call draws on the same allowance.
class RetryBudgetScope {
public:
    explicit RetryBudgetScope(std::chrono::milliseconds allowance = kRetryAllowance);
    ~RetryBudgetScope();
    RetryBudgetScope(const RetryBudgetScope&) = delete;
    RetryBudgetScope& operator=(const RetryBudgetScope&) = delete;

private:
    bool m_bound;
};

// The pause before a failed step is tried again: wanted, or what is left of the thread's
// budget if that is less. False, when no retry is to follow: the budget is spent or the
// thread's engine stops (the pause then ends early).
bool retryPause(std::chrono::milliseconds wanted);

// A pause while waiting for another thread to finish its work: no budget is drawn, as the
// other side's work is bounded by its own. False once the thread's engine stops.
bool waitPause(std::chrono::milliseconds wanted);

}  // namespace NOsAbstract

#endif
