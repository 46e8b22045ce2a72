/*
 * Keeps the flags and counts by which host threads learn how far the worker has got. The flags are
 * atomics, readable without a lock, while the two waits sleep on one condition variable. Progress
 * is recorded under its mutex and the waiters are notified afterwards. A flag changed from outside
 * needs wakeWaiters after it, or a wait without limit may miss it.
 */
#include "engine/engine_state.h"

#include <chrono>
#include <functional>

#include "os/clock.h"

void EngineState::workerStarted() {
    running = true;
    recoveryDone = false;
    faultCode = kOk;
    m_workerExitCode = kOk;
    // Set last, so whoever sees the worker alive finds the exit code, fault and recovery mark of
    // the previous run already cleared.
    m_workerAlive = true;
}

void EngineState::workerEnded(int code) {
    {
        // The code is in place before anyone can see the worker gone.
        std::lock_guard<std::mutex> guard(m_progressMutex);
        m_workerExitCode = code;
        m_workerAlive = false;
    }
    m_progressCond.notify_all();
}

int EngineState::workerError() const {
    if (!started || readOnly || m_workerAlive) return kOk;
    return m_workerExitCode.load();
}

void EngineState::noteRecoveryDone() {
    {
        std::lock_guard<std::mutex> guard(m_progressMutex);
        recoveryDone = true;
        indexesSettledMs = NOsAbstract::OSReadTimeMs();
    }
    m_progressCond.notify_all();
}

bool EngineState::waitForRecovery(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_progressMutex);
    m_progressCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return recoveryDone || !m_workerAlive || !started || stopped || faultCode != kOk; });
    return recoveryDone;
}

void EngineState::noteTasksQueued(size_t count) {
    std::lock_guard<std::mutex> guard(m_progressMutex);
    m_queuedCount += count;
}

void EngineState::noteTasksDone(size_t count) {
    {
        std::lock_guard<std::mutex> guard(m_progressMutex);
        m_doneCount += count;
        indexesSettledMs = NOsAbstract::OSReadTimeMs();
    }
    m_progressCond.notify_all();
}

// The empty lock matters: a waiter that has just tested the old flags still holds the mutex until
// it sleeps, so the notification cannot fall between its test and its sleep.
void EngineState::wakeWaiters() {
    { std::lock_guard<std::mutex> guard(m_progressMutex); }
    m_progressCond.notify_all();
}

bool EngineState::waitUntilApplied(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::unique_lock<std::mutex> lock(m_progressMutex);
    auto halted = [&] { return !m_workerAlive || !started; };
    auto waitFor = [&](const std::function<bool()>& pred) {
        if (timeoutMs < 0) {
            m_progressCond.wait(lock, pred);
            return true;
        }
        return m_progressCond.wait_until(lock, deadline, pred);
    };
    // The batch rebuilt by recovery runs before tasks that were counted earlier, so the
    // counts are compared only once recovery has queued everything it will.
    waitFor([&] { return recoveryDone || halted(); });
    if (!recoveryDone || halted()) return false;
    // Fixed once: with 7 queued and 4 done the wait ends at 7 done, however many tasks are queued
    // meanwhile.
    const uint64_t target = m_queuedCount;
    waitFor([&] { return m_doneCount >= target || halted(); });
    return !halted() && m_doneCount >= target;
}
