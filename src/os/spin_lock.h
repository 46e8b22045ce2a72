// A one-word spin lock for very short stretches (the log's lines, the timer's flags).
// Not recursive. Waiters spin with processor pauses on multi-processor machines and then
// sleep 10 ms per attempt; on one processor they sleep at once.
#ifndef QUARNIX_OS_SPIN_LOCK_H
#define QUARNIX_OS_SPIN_LOCK_H

#include <atomic>
#include <cstdint>

namespace NOsAbstract {

// 1 free, 0 held (transiently below 0 while single-processor waiters back off).
struct OSSpinLock {
    std::atomic<int32_t> word{1};
};

void OSSpinInit(OSSpinLock* lock);
void OSSpinDestroy(OSSpinLock* lock);
void OSSpinAcquire(OSSpinLock* lock);
void OSSpinRelease(OSSpinLock* lock);

// Which acquire form the locks use. Set once by OSInitialize from the processor count;
// until then the locks behave as on a multi-processor machine. It must not change while
// a lock is held, as a lock is released with the form that acquired it.
bool OSIsMultiProcessor();
void OSSetMultiProcessor(bool multi);

// Counter increment for the allocation statistics (both forms are atomic here).
void OSAtomicIncrement(std::atomic<uint32_t>& counter);

// Holds a spin lock for the guard's lifetime.
class OSSpinGuard {
public:
    explicit OSSpinGuard(OSSpinLock& lock) : m_lock(lock) { OSSpinAcquire(&m_lock); }
    ~OSSpinGuard() { OSSpinRelease(&m_lock); }
    OSSpinGuard(const OSSpinGuard&) = delete;
    OSSpinGuard& operator=(const OSSpinGuard&) = delete;

private:
    OSSpinLock& m_lock;
};

}  // namespace NOsAbstract

#endif
