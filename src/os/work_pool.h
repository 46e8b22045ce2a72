// A fixed set of threads that run jobs in the order they were posted. Each thread has a
// number from 1 to size(), which its jobs receive, so that a caller can keep one set of
// tools per thread without a lock. An engine owns one for the work that leaves its worker.
#ifndef QUARNIX_OS_WORK_POOL_H
#define QUARNIX_OS_WORK_POOL_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace NOsAbstract {

class IoPolicy;

class WorkPool {
public:
    using Job = std::function<void(int thread)>;

    WorkPool() = default;
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // Starts count threads (none for 0) named name, each bound to io (when not null) for
    // its life and running onStart first. Requires the pool stopped. False when a thread
    // could not be started; the pool is stopped then.
    bool start(int count, const char* name, IoPolicy* io, const std::function<void()>& onStart);
    // Runs the jobs still queued, then joins the threads.
    void stop();
    int size() const { return static_cast<int>(m_threads.size()); }
    // Requires size() > 0. Queues job for the next free thread.
    void post(Job job);
    // Runs step once on every thread, before its next job, and returns when all have.
    // For what each thread must do to itself, such as lowering its priority.
    void runOnEach(const std::function<void()>& step);

private:
    // stepSeen: the last runOnEach step the thread need not run.
    void run(int thread, IoPolicy* io, const std::function<void()>& onStart, unsigned stepSeen);

    std::vector<std::thread> m_threads;  // changed only by start and stop
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;  // guarded by m_mutex
    bool m_stopping = false;  // guarded by m_mutex
    // The step of runOnEach, its number and how many threads ran it; guarded by m_mutex.
    std::function<void()> m_step;
    unsigned m_stepNumber = 0;
    int m_stepsDone = 0;
    std::condition_variable m_stepDone;
};

}  // namespace NOsAbstract

#endif
