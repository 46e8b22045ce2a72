/*
 * Keeps two counts, one for the process under a mutex and one per thread, and does real work only
 * when a count leaves or reaches zero. The process side sets the lock form, the shared pool and
 * the clock; the thread side creates a pool and makes it the thread's own.
 */
#include "os/os_init.h"

#include <mutex>
#include <thread>

#include "os/clock.h"
#include "os/mem_pool.h"
#include "os/spin_lock.h"

namespace NOsAbstract {

namespace {

std::mutex g_initMutex;
int g_initCount = 0;  // guarded by g_initMutex

thread_local int t_attachCount = 0;

}  // namespace

bool OSInitialize() {
    std::lock_guard<std::mutex> guard(g_initMutex);
    if (g_initCount > 0) {
        ++g_initCount;
        return true;
    }
    OSSetMultiProcessor(std::thread::hardware_concurrency() != 1);
    OSMemResetCounters();
    OSMemPool* pool = OSMemPoolCreate(0);
    if (!pool) return false;
    processPool.store(pool);
    // There is no network library to start on this platform. A clock that cannot be
    // started leaves OSGetTimeMs reading the time on every call.
    OSClockStart();
    // Set last, so that after a failed pool creation the count is still 0 and the next call starts
    // afresh.
    g_initCount = 1;
    return true;
}

bool OSDestroy() {
    std::lock_guard<std::mutex> guard(g_initMutex);
    if (g_initCount == 0) return true;
    if (--g_initCount > 0) return true;
    OSClockStop();
    // The shared pointer is null before the pool's memory goes.
    OSMemPoolDestroy(processPool.exchange(nullptr));
    return true;
}

bool OSAttach() {
    if (t_attachCount > 0) {
        ++t_attachCount;
        return true;
    }
    OSMemPool* pool = OSMemPoolCreate(kPoolThreadOwned);
    if (!pool) {
        OSDestroyThreadPools();
        return false;
    }
    OSSetThreadPool(pool);
    t_attachCount = 1;
    return true;
}

bool OSDetach() {
    if (t_attachCount == 0) return true;
    if (--t_attachCount > 0) return true;
    // The thread's own pool goes first, then other pools still in its list.
    OSMemPoolDestroy(OSThreadPool());
    OSDestroyThreadPools();
    return true;
}

int OSInitializeCount() {
    std::lock_guard<std::mutex> guard(g_initMutex);
    return g_initCount;
}

}  // namespace NOsAbstract
