/*
 * Runs posted jobs on a set of threads that share one queue, one mutex and one wake-up condition.
 * Each thread picks its next work in a fixed order: an unseen step first, then the oldest job, and
 * only then the request to stop. Steps are numbered, and each thread remembers the last number it
 * saw, so it runs a step once.
 */
#include "os/work_pool.h"

#include <optional>
#include <system_error>
#include <utility>

#include "os/io_policy.h"
#include "os/thread_priority.h"

namespace NOsAbstract {

WorkPool::~WorkPool() { stop(); }

bool WorkPool::start(int count, const char* name, IoPolicy* io, const std::function<void()>& onStart) {
    // A step asked for after this counts for the new threads even when they begin later.
    unsigned stepSeen = 0;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = false;
        stepSeen = m_stepNumber;
    }
    try {
        for (int i = 1; i <= count; ++i) {
            // The function is copied into the thread, but name and io are kept as pointers and
            // must outlive their use there.
            m_threads.emplace_back([this, i, name, io, onStart, stepSeen] {
                OSSetCurrentThreadName(name);
                run(i, io, onStart, stepSeen);
            });
        }
    } catch (const std::system_error&) {
        // Threads that did start are joined here, which leaves the pool ready for another start.
        stop();
        return false;
    }
    return true;
}

void WorkPool::stop() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) thread.join();
    m_threads.clear();
}

void WorkPool::post(Job job) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

// Not to be called from a pool thread: it would wait for a step that its own thread cannot run.
// With no threads it returns at once.
void WorkPool::runOnEach(const std::function<void()>& step) {
    std::unique_lock<std::mutex> guard(m_mutex);
    m_step = step;
    ++m_stepNumber;
    m_stepsDone = 0;
    m_wake.notify_all();
    m_stepDone.wait(guard, [this] { return m_stepsDone == static_cast<int>(m_threads.size()); });
    m_step = nullptr;
}

void WorkPool::run(int thread, IoPolicy* io, const std::function<void()>& onStart, unsigned stepSeen) {
    std::optional<IoPolicyScope> scope;
    if (io) scope.emplace(*io);
    if (onStart) onStart();
    while (true) {
        Job job;
        std::function<void()> step;
        {
            std::unique_lock<std::mutex> guard(m_mutex);
            m_wake.wait(guard, [&] { return m_stopping || !m_jobs.empty() || m_stepNumber != stepSeen; });
            if (m_stepNumber != stepSeen) {
                stepSeen = m_stepNumber;
                // Copied under the lock, because runOnEach clears m_step once the last thread has
                // reported.
                step = m_step;
            } else if (m_jobs.empty()) {
                return;
            } else {
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
        }
        if (step) {
            step();
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_stepsDone;
            m_stepDone.notify_all();
        } else if (job) {
            job(thread);
        }
    }
}

}  // namespace NOsAbstract
