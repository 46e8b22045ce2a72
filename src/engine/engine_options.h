// What an engine is given at construction besides its accounts. Everything else it reads
// from DATA/conf at init; nothing of it is process-wide.
#ifndef QUARNIX_ENGINE_ENGINE_OPTIONS_H
#define QUARNIX_ENGINE_ENGINE_OPTIONS_H

#include <memory>

#include "engine/engine_test_hooks.h"
#include "os/io_policy.h"

struct EngineOptions {
    // Null: no seams (a fresh, empty hooks object is used).
    std::shared_ptr<EngineTestHooks> hooks;
    // How often, and how far apart, the file layer retries an open for this engine (within
    // the calling thread's retry budget, os/retry_budget.h).
    NOsAbstract::OpenRetry openRetry;
};

#endif
