/*
 * Takes and frees a one-word lock in one of two forms, chosen on each call by a process-wide flag.
 * The multi-processor form swaps in 0 and owns the lock if it got a nonzero value back; the
 * single-processor form counts down and undoes a failed try.
 */
#include "os/spin_lock.h"

#include <chrono>
#include <thread>

namespace NOsAbstract {

namespace {

std::atomic<bool> g_isMultiProcessor{true};

constexpr int kSpinPauses = 4000;
constexpr auto kBackoffSleep = std::chrono::milliseconds(10);

inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#else
    std::this_thread::yield();
#endif
}

void acquireMulti(OSSpinLock* lock) {
    if (lock->word.exchange(0, std::memory_order_acquire) != 0) return;
    int pauses = 0;
    for (;;) {
        // The count is not reset, so after 4000 pauses each further try costs a sleep.
        if (pauses < kSpinPauses) {
            cpuPause();
            ++pauses;
        } else {
            std::this_thread::sleep_for(kBackoffSleep);
        }
        // Read first so that waiters do not bounce the cache line while the lock is held.
        if (lock->word.load(std::memory_order_relaxed) != 0 &&
            lock->word.exchange(0, std::memory_order_acquire) != 0) {
            return;
        }
    }
}

void acquireSingle(OSSpinLock* lock) {
    for (;;) {
        // fetch_sub returns the value before the subtraction, so 1 means the lock was free and is
        // now held at 0.
        if (lock->word.fetch_sub(1, std::memory_order_acquire) == 1) return;
        // Undoes the failed try. If the holder releases in between, the word goes from -1 to 0,
        // and this step brings it to 1, free.
        lock->word.fetch_add(1, std::memory_order_relaxed);
        std::this_thread::sleep_for(kBackoffSleep);
    }
}

}  // namespace

bool OSIsMultiProcessor() { return g_isMultiProcessor.load(std::memory_order_relaxed); }

void OSSetMultiProcessor(bool multi) { g_isMultiProcessor.store(multi, std::memory_order_relaxed); }

void OSSpinInit(OSSpinLock* lock) { lock->word.store(1, std::memory_order_release); }

// Nothing is owned, so destroying just leaves the word free.
void OSSpinDestroy(OSSpinLock* lock) { lock->word.store(1, std::memory_order_release); }

void OSSpinAcquire(OSSpinLock* lock) {
    if (OSIsMultiProcessor()) {
        acquireMulti(lock);
    } else {
        acquireSingle(lock);
    }
}

void OSSpinRelease(OSSpinLock* lock) {
    if (OSIsMultiProcessor()) {
        lock->word.store(1, std::memory_order_release);
    } else {
        // Waiters of this form decrement and increment back, so only an increment keeps
        // their arithmetic balanced.
        lock->word.fetch_add(1, std::memory_order_release);
    }
}

void OSAtomicIncrement(std::atomic<uint32_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

}  // namespace NOsAbstract
