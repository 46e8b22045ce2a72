// How the account layer tries a step again: a file that another process holds for a moment,
// a database being replaced, a directory that will not go yet.
#ifndef QUARNIX_ACCOUNT_RETRY_H
#define QUARNIX_ACCOUNT_RETRY_H

#include <functional>

#include "account/account_hooks.h"

constexpr int kRetryAttempts = 50;

// The hooks' pause.
void pauseBeforeRetry(const AccountHooks& hooks);
// A reader's pause over the owner's files: at most 20 ms, since a swap of the owner's
// directories takes moments.
void pauseBeforeForeignRetry(const AccountHooks& hooks);
// Runs step until it returns 0, at most kRetryAttempts times, pausing after each failure.
// Its last result.
int retryUntilOk(const AccountHooks& hooks, const std::function<int()>& step);

#endif
