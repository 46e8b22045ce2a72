// What a host call binds to its thread for its length: the engine's IoPolicy (throttling,
// the open retry, the stop) and a retry budget of its own, so that under a lasting fault
// the call returns the failing step's code within a few seconds (os/retry_budget.h).
#ifndef QUARNIX_ENGINE_HOST_CALL_H
#define QUARNIX_ENGINE_HOST_CALL_H

#include "os/io_policy.h"
#include "os/retry_budget.h"

class HostCallScope {
public:
    explicit HostCallScope(NOsAbstract::IoPolicy& io) : m_io(io) {}
    HostCallScope(const HostCallScope&) = delete;
    HostCallScope& operator=(const HostCallScope&) = delete;

private:
    NOsAbstract::IoPolicyScope m_io;
    NOsAbstract::RetryBudgetScope m_budget;
};

#endif
