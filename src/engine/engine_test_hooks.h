// Every seam a test has into one engine, in one object that the engine is given at
// construction (EngineOptions). Each seam may be set or replaced at any time from any
// thread; the engine reads a copy under the object's own lock, so a hook never runs with
// that lock held. A default-constructed object changes nothing.
//
// The account layer's own seams stay with it; the log's counters and the timer's wake
// hook stay in src/os, as they belong to process-wide things (the one log, the timer
// threads of the platform layer) rather than to an engine.
#ifndef QUARNIX_ENGINE_ENGINE_TEST_HOOKS_H
#define QUARNIX_ENGINE_ENGINE_TEST_HOOKS_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "os/thread_priority.h"

class EngineTestHooks {
public:
    // Replaces the free-bytes query of the disk-space check.
    using DiskFreeProbe = std::function<int64_t(const std::u16string& path)>;
    // Code run on the worker with the number of tasks of a batch: once it is taken (before
    // anything of it is applied) and once it is applied and marked in the task log.
    struct WorkerHooks {
        std::function<void(size_t)> batchTaken;
        std::function<void(size_t)> batchApplied;
        // Stands in for the platform's idle-priority request on the worker thread.
        std::function<NOsAbstract::OSIdlePriorityResult()> useIdlePriority;
        // How long an idle worker waits for a write's wake-up before it looks at the queue
        // again: 0 for the engine's own pause, negative for no limit, so that a write the
        // worker is not woken for is never applied.
        int idleWaitMs = 0;
    };

    void setDiskFreeProbe(DiskFreeProbe probe);
    DiskFreeProbe diskFreeProbe() const;
    void setWorkerHooks(const WorkerHooks& hooks);
    WorkerHooks workerHooks() const;
    // Run on the caller's thread by every search before it looks anything up.
    void setSearchHook(std::function<void()> hook);
    void runSearchHook() const;
    // Run on the caller's thread at the start of init and initReader.
    void setStartHook(std::function<void()> hook);
    void runStartHook() const;

private:
    mutable std::mutex m_mutex;
    DiskFreeProbe m_diskFreeProbe;        // guarded by m_mutex
    WorkerHooks m_workerHooks;            // guarded by m_mutex
    std::function<void()> m_searchHook;   // guarded by m_mutex
    std::function<void()> m_startHook;    // guarded by m_mutex
};

#endif
