// An auto-reset event: set() wakes one waiter, or the next one to wait, and the wait
// consumes the signal.
//
// set() takes no lock that a waiter holds: a waiter may run at idle priority on a busy
// machine, and one preempted inside a lock shared with set() would keep the thread that
// sets (a host's write) waiting until its next time slice, seconds away.
#ifndef QUARNIX_OS_EVENT_H
#define QUARNIX_OS_EVENT_H

#include <atomic>

namespace NOsAbstract {

class OSEvent {
public:
    OSEvent() = default;
    OSEvent(const OSEvent&) = delete;
    OSEvent& operator=(const OSEvent&) = delete;

    void set();
    // Waits up to timeoutMs (negative: without limit); true when the event was signalled.
    bool wait(int timeoutMs);

private:
    std::atomic<int> m_signalled{0};  // 1 while set and not yet consumed
};

}  // namespace NOsAbstract

#endif
