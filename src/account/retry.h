// How the account layer tries a step again: a file that another process holds for a moment,
// a database being replaced, a directory that will not go yet. Every retry draws on the
// calling thread's retry budget (os/retry_budget.h), so a host call under a lasting fault
// gets the step's code within a few seconds, and none waits once the engine stops.
#ifndef QUARNIX_ACCOUNT_RETRY_H
#define QUARNIX_ACCOUNT_RETRY_H

#include <functional>

#include "account/account_hooks.h"

// The most tries of a step on a thread without a budget.
constexpr int kRetryAttempts = 50;

// The hooks' pause before a retry; false when no retry is to follow (the budget is spent
// or the engine stops).
bool pauseBeforeRetry(const AccountHooks& hooks);
// A reader's pause over the owner's files: at most 20 ms, since a swap of the owner's
// directories takes moments.
void pauseBeforeForeignRetry(const AccountHooks& hooks);
// Runs step until it returns 0, at most kRetryAttempts times and as long as the budget
// allows, pausing after each failure. Its last result.
int retryUntilOk(const AccountHooks& hooks, const std::function<int()>& step);

#endif
