/*
 * Runs a step of the account layer repeatedly, with a pause after each failure, until it succeeds,
 * the tries run out or the pause refuses another.
 */
#include "account/retry.h"

#include <algorithm>
#include <thread>

#include "base/error_codes.h"
#include "os/retry_budget.h"

bool pauseBeforeRetry(const AccountHooks& hooks) { return NOsAbstract::retryPause(hooks.retryPause); }

void pauseBeforeForeignRetry(const AccountHooks& hooks) {
    // A configured pause of 5 ms stays 5 ms; one of 500 ms is cut to 20.
    std::this_thread::sleep_for(std::min(std::chrono::milliseconds(20), hooks.retryPause));
}

int retryUntilOk(const AccountHooks& hooks, const std::function<int()>& step) {
    int result = kErrUnknown;
    for (int attempt = 0; attempt < kRetryAttempts; ++attempt) {
        result = step();
        // Success is tested first, so a step that works is never followed by a pause.
        if (result == kOk || !pauseBeforeRetry(hooks)) break;
    }
    return result;
}
