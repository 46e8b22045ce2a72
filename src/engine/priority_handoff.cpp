#include "engine/priority_handoff.h"

#include <system_error>

#include "base/error_codes.h"
#include "os/retry_budget.h"
#include "os/thread_priority.h"

namespace {
const char kHandoffThreadName[] = "quarnix-steps";
}  // namespace

bool PriorityHandoff::start() {
    if (m_thread.joinable()) return true;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stop = false;
    }
    try {
        m_thread = std::thread([this] { loop(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void PriorityHandoff::stop() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stop = true;
    }
    m_cond.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

int PriorityHandoff::run(const std::function<int()>& step) {
    // A step that hands over a step of its own runs it in place.
    if (!m_thread.joinable() || std::this_thread::get_id() == m_thread.get_id()) return step();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_step = &step;
    m_done = false;
    m_cond.notify_all();
    m_cond.wait(lock, [this] { return m_done; });
    m_step = nullptr;
    return m_result;
}

void PriorityHandoff::loop() {
    NOsAbstract::IoPolicyScope io(m_io);
    NOsAbstract::OSSetCurrentThreadName(kHandoffThreadName);
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        m_cond.wait(lock, [this] { return m_stop || (m_step != nullptr && !m_done); });
        // A step handed over is always run: its caller waits for it.
        if (m_step != nullptr && !m_done) {
            const std::function<int()>* step = m_step;
            lock.unlock();
            int result = kOk;
            {
                // The worker's budget stays on its own thread; a handed step has its own.
                NOsAbstract::RetryBudgetScope budget;
                result = (*step)();
            }
            lock.lock();
            m_result = result;
            m_done = true;
            m_cond.notify_all();
            continue;
        }
        if (m_stop) return;
    }
}
