// How the file layer behaves for one engine: whether reads, writes and copies pause
// (Throttle=pause), how long an open waits for an obstacle to clear, and whether the
// engine stops (then no thread bound to it waits out a retry, see os/retry_budget.h).
// Each engine owns one policy and binds it to every thread that works for it (its worker
// for the thread's life, a host thread for the length of a call), so two engines in one
// process never govern each other and a stopped engine leaves nothing behind.
//
// A thread with no policy bound does no throttling pauses and uses the default retry.
#ifndef QUARNIX_OS_IO_POLICY_H
#define QUARNIX_OS_IO_POLICY_H

#include <atomic>
#include <cstdint>

#include "os/work_phases.h"

namespace NOsAbstract {

struct OpenRetry {
    int attempts = 50;
    int pauseMilliseconds = 500;
};

class IoPolicy {
public:
    IoPolicy() = default;
    explicit IoPolicy(OpenRetry retry) : m_retry(retry) {}
    IoPolicy(const IoPolicy&) = delete;
    IoPolicy& operator=(const IoPolicy&) = delete;

    // Set by the owner when its settings are read; threads bound to the policy see it
    // from their next file call on.
    void setThrottle(bool enabled) { m_throttle.store(enabled, std::memory_order_relaxed); }
    bool throttle() const { return m_throttle.load(std::memory_order_relaxed); }
    // Set while the engine shuts down (and after, until the next start): every retry
    // pause of the threads bound to the policy ends at once and no retry follows.
    void setStopping(bool stopping) { m_stopping.store(stopping); }
    bool stopRequested() const { return m_stopping.load(); }
    const OpenRetry& openRetry() const { return m_retry; }
    // Throttling pauses taken by threads bound to this policy.
    uint64_t sleepCount() const { return m_sleeps.load(std::memory_order_relaxed); }
    void countSleep() { m_sleeps.fetch_add(1, std::memory_order_relaxed); }
    // Where the time of the threads bound to this policy went.
    WorkPhases& phases() { return m_phases; }
    const WorkPhases& phases() const { return m_phases; }

private:
    std::atomic<bool> m_throttle{false};
    std::atomic<bool> m_stopping{false};
    const OpenRetry m_retry;
    std::atomic<uint64_t> m_sleeps{0};
    WorkPhases m_phases;
};

// Binds policy to the calling thread while the scope lives; scopes nest, and the one
// bound before comes back at the end. The policy must outlive the scope.
class IoPolicyScope {
public:
    explicit IoPolicyScope(IoPolicy& policy);
    ~IoPolicyScope();
    IoPolicyScope(const IoPolicyScope&) = delete;
    IoPolicyScope& operator=(const IoPolicyScope&) = delete;

private:
    IoPolicy* m_previous;
};

// The calling thread's policy, null when none is bound.
IoPolicy* currentIoPolicy();

}  // namespace NOsAbstract

#endif
