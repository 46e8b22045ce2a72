// An auto-reset event: set() wakes one waiter, or the next one to wait, and the wait
// consumes the signal.
#ifndef QUARNIX_OS_EVENT_H
#define QUARNIX_OS_EVENT_H

#include <condition_variable>
#include <mutex>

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
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_signalled = false;  // guarded by m_mutex
};

}  // namespace NOsAbstract

#endif
