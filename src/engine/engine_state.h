// The run state of one engine, shared by its parts: what init started, whether the worker
// lives and how it ended, and the counts of tasks in and out of the pipeline, on which
// waitUntilApplied waits.
#ifndef QUARNIX_ENGINE_ENGINE_STATE_H
#define QUARNIX_ENGINE_ENGINE_STATE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/error_codes.h"

class EngineState {
public:
    std::atomic<bool> ready{false};
    std::atomic<bool> started{false};   // init succeeded and unInit has not run
    std::atomic<bool> readOnly{false};  // started by initReader
    // Set by unInit: nothing will admit a write any more, so writers stop waiting.
    std::atomic<bool> stopped{false};
    std::atomic<bool> initFailed{false};  // the last init failed; no worker runs
    std::atomic<bool> running{false};     // the worker is to go on
    std::atomic<bool> recoveryDone{false};
    // Nonzero while the worker waits out a fault (its code): it reverts and replays by
    // itself once the fault is gone; meanwhile host calls that would wait for it return
    // this code instead.
    std::atomic<int> faultCode{0};
    // When (ms since 1970) the worker last finished changing indexes: recovery done, or a
    // batch applied. A change of an index's files after it was made by someone else.
    std::atomic<uint64_t> indexesSettledMs{0};
    // The host's thread for notifications, given to init (0: none).
    std::atomic<uint32_t> notifyThreadId{0xFFFFFFFFu};

    bool workerAlive() const { return m_workerAlive.load(); }
    int workerExitCode() const { return m_workerExitCode.load(); }
    void workerStarted();
    // Records how the worker ended and wakes every waiter.
    void workerEnded(int code);
    // The code of a worker that ended on an error while the engine is started: every
    // later write and merge returns it at once (no worker will ever take them). kOk else.
    int workerError() const;

    void noteRecoveryDone();
    // Waits until start-up recovery is done or meets a fault, the worker is gone or
    // timeoutMs passed; whether recovery is done.
    bool waitForRecovery(int timeoutMs);
    void noteTasksQueued(size_t count);
    void noteTasksDone(size_t count);
    // Wakes the waiters so that they look at the flags again.
    void wakeWaiters();
    // True once every task counted before the call is done; see FTIndex::waitUntilApplied.
    bool waitUntilApplied(int timeoutMs);

private:
    std::atomic<bool> m_workerAlive{false};
    std::atomic<int> m_workerExitCode{kOk};
    // Tasks move in order, so "done >= queued at some moment" means all of those are done.
    std::mutex m_progressMutex;
    std::condition_variable m_progressCond;
    uint64_t m_queuedCount = 0;  // guarded by m_progressMutex
    uint64_t m_doneCount = 0;    // guarded by m_progressMutex
};

#endif
