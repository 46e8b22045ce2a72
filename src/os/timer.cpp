/*
 * Runs a callback on its own thread, after each period or as soon as a kick sets the wake-up
 * event. The flags running, rerun and signalled, all changed under the spin lock, decide whether a
 * kick sets the event, asks the current run for a repeat or adds nothing. Stopping is a kick with
 * the stop flag already raised, followed by a join.
 */
#include "os/timer.h"

#include <new>
#include <system_error>

#include "os/mem_pool.h"
#include "os/os_init.h"

namespace {
std::atomic<void (*)(NOsAbstract::OSTimer*)> g_wakeHook{nullptr};
}  // namespace

void timertest::setWakeHook(void (*hook)(NOsAbstract::OSTimer* timer)) { g_wakeHook.store(hook); }

namespace NOsAbstract {

namespace {

// Runs the callback, then once more for every rerun that a kick asked for meanwhile.
void runCallback(OSTimer* timer) {
    {
        OSSpinGuard guard(timer->lock);
        timer->running = true;
        timer->signalled = false;
    }
    // The lock is not held here, so the callback may kick its own timer; that kick finds running
    // set and only marks rerun.
    timer->callback(timer->context, timer->argument);
    for (;;) {
        {
            OSSpinGuard guard(timer->lock);
            // Testing rerun and clearing running under one lock leaves no gap in which a kick
            // could be lost.
            if (!timer->rerun) {
                timer->running = false;
                return;
            }
            timer->rerun = false;
        }
        timer->callback(timer->context, timer->argument);
    }
}

void timerThread(OSTimer* timer) {
    if (!OSAttach()) {
        timer->exitCode = -1;
        return;
    }
    do {
        timer->wakeUp.wait(timer->period);
        if (auto hook = g_wakeHook.load()) hook(timer);
        runCallback(timer);
    } while (!timer->stop.load(std::memory_order_acquire));
    OSDetach();
    timer->exitCode = 0;
}

}  // namespace

OSTimer* OSTimerStart(OSTimerCallback callback, int periodMs, void* context, int argument) {
    void* block = OSMemAlloc(processPool.load(), sizeof(OSTimer));
    if (!block) return nullptr;
    OSTimer* timer = new (block) OSTimer;
    timer->context = context;
    timer->argument = argument;
    timer->callback = callback;
    timer->period = periodMs;
    OSSpinInit(&timer->lock);
    try {
        // The new thread reads the record at once, so every field it uses is set before this line.
        timer->thread = std::thread(timerThread, timer);
    } catch (const std::system_error&) {
        OSSpinDestroy(&timer->lock);
        timer->~OSTimer();
        OSMemFree(block);
        return nullptr;
    }
    return timer;
}

void OSTimerKick(OSTimer* timer) {
    bool wake = false;
    {
        OSSpinGuard guard(timer->lock);
        if (timer->running) {
            timer->rerun = true;
        } else if (!timer->signalled) {
            timer->signalled = true;
            wake = true;
        }
    }
    if (wake) timer->wakeUp.set();
}

// Must not be called from the callback, since a thread cannot join itself.
void OSTimerStop(OSTimer* timer) {
    if (!timer) return;
    // Raised before the kick, so that the run the kick causes is followed by a loop test that sees
    // it.
    timer->stop.store(true, std::memory_order_release);
    OSTimerKick(timer);
    if (timer->thread.joinable()) timer->thread.join();
    OSSpinDestroy(&timer->lock);
    timer->~OSTimer();
    OSMemFree(timer);
}

}  // namespace NOsAbstract
