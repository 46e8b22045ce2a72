/*
 * Keeps the wall clock in an atomic that a timer callback overwrites, so that readers share it
 * without a lock. Zero stands for no cached value: the reader then asks the system and stores the
 * answer itself. Starting raises the running flag once the timer exists; stopping lowers it before
 * the timer ends and then zeroes the cache.
 */
#include "os/clock.h"

#include <time.h>

#include <atomic>
#include <mutex>

#include "os/timer.h"

namespace NOsAbstract {

namespace {

constexpr int kClockPeriodMs = 100;

std::atomic<uint64_t> g_cachedClock{0};
std::atomic<bool> g_clockRunning{false};
OSTimer* g_clockTimer = nullptr;  // written by start and stop, which OSInitialize serialises

void clockTick(void*, int) { g_cachedClock.store(OSReadTimeMs(), std::memory_order_relaxed); }

}  // namespace

uint64_t OSReadTimeMs() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // 5 s and 250,999,999 ns give 5000 + 250 = 5250; the rest of the millisecond is dropped.
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec / 1000000);
}

uint64_t OSGetTimeMs() {
    if (g_clockRunning.load(std::memory_order_relaxed)) {
        uint64_t cached = g_cachedClock.load(std::memory_order_relaxed);
        if (cached != 0) return cached;
    }
    uint64_t now = OSReadTimeMs();
    g_cachedClock.store(now, std::memory_order_relaxed);
    return now;
}

bool OSClockStart() {
    if (g_clockTimer) return true;
    g_clockTimer = OSTimerStart(clockTick, kClockPeriodMs, nullptr, 0);
    g_clockRunning.store(g_clockTimer != nullptr, std::memory_order_relaxed);
    return g_clockTimer != nullptr;
}

void OSClockStop() {
    if (!g_clockTimer) return;
    g_clockRunning.store(false, std::memory_order_relaxed);
    OSTimerStop(g_clockTimer);
    g_clockTimer = nullptr;
    // A later start must not hand out the time at which this one stopped.
    g_cachedClock.store(0, std::memory_order_relaxed);
}

bool OSClockRunning() { return g_clockRunning.load(std::memory_order_relaxed); }

}  // namespace NOsAbstract
