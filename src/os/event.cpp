#include "os/event.h"

#include <chrono>

namespace NOsAbstract {

void OSEvent::set() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_signalled = true;
    }
    m_cond.notify_one();
}

bool OSEvent::wait(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto signalled = [this] { return m_signalled; };
    if (timeoutMs < 0) {
        m_cond.wait(lock, signalled);
    } else if (!m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), signalled)) {
        return false;
    }
    m_signalled = false;
    return true;
}

}  // namespace NOsAbstract
