// A periodic timer thread: it runs its callback at least once per period and at once
// when kicked. Kicks while it sleeps fold into one run; a kick during a run gives
// exactly one more run right after it.
#ifndef QUARNIX_OS_TIMER_H
#define QUARNIX_OS_TIMER_H

#include <atomic>
#include <thread>

#include "os/event.h"
#include "os/spin_lock.h"

namespace NOsAbstract {

using OSTimerCallback = void (*)(void* context, int argument);

// The record is a block of processPool.
struct OSTimer {
    void* context = nullptr;
    int argument = 0;
    OSTimerCallback callback = nullptr;
    std::thread thread;
    OSEvent wakeUp;
    int period = 0;            // milliseconds
    bool running = false;      // guarded by lock
    bool rerun = false;        // guarded by lock
    bool signalled = false;    // guarded by lock
    std::atomic<bool> stop{false};
    int exitCode = 0;          // valid once the thread has ended
    OSSpinLock lock;
};

// Null when processPool is missing or the thread cannot be started.
OSTimer* OSTimerStart(OSTimerCallback callback, int periodMs, void* context, int argument);
void OSTimerKick(OSTimer* timer);
// Ends the thread (the callback may run once more) and frees the timer.
void OSTimerStop(OSTimer* timer);

}  // namespace NOsAbstract

namespace timertest {
// Called on the timer thread after each wake-up, before the run is marked; lets a test
// hold the thread between waking and running. Null for none.
void setWakeHook(void (*hook)(NOsAbstract::OSTimer* timer));
}  // namespace timertest

#endif
