#include "os/event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace NOsAbstract {

namespace {

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "the futex word is the atomic itself");

int* futexWord(std::atomic<int>& word) { return reinterpret_cast<int*>(&word); }

// Sleeps while word holds expected, at most until the timeout (null: without limit).
void futexWait(std::atomic<int>& word, int expected, const timespec* timeout) {
    syscall(SYS_futex, futexWord(word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

void futexWakeOne(std::atomic<int>& word) {
    syscall(SYS_futex, futexWord(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

void OSEvent::set() {
    // Only the first set of a signal wakes; later ones find it still there.
    if (m_signalled.exchange(1) == 0) futexWakeOne(m_signalled);
}

bool OSEvent::wait(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    while (true) {
        if (m_signalled.exchange(0) == 1) return true;
        if (timeoutMs < 0) {
            // A set between the exchange and the wait changes the word, and the wait
            // returns at once.
            futexWait(m_signalled, 0, nullptr);
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
        if (left <= 0) return m_signalled.exchange(0) == 1;
        timespec timeout;
        timeout.tv_sec = static_cast<time_t>(left / 1000000000);
        timeout.tv_nsec = static_cast<long>(left % 1000000000);
        futexWait(m_signalled, 0, &timeout);
    }
}

}  // namespace NOsAbstract
