// The queue between admission and the worker: accepted tasks in task-log order, and the
// worker's wake-up. Admission appends under the lock (held from its checks to the
// append, so that the task log and the queue receive tasks in the same order); the
// worker takes from the front.
#ifndef QUARNIX_ENGINE_TASK_QUEUE_H
#define QUARNIX_ENGINE_TASK_QUEUE_H

#include <atomic>
#include <cstddef>

#include "os/critical_section.h"
#include "os/event.h"
#include "task/ft_task.h"

class TaskQueue {
public:
    CriticalSection& lock() { return m_lock; }
    // Requires lock() held.
    FTTaskList& tasks() { return m_tasks; }

    size_t size() {
        AutoCriticalSection guard(&m_lock);
        return m_tasks.size();
    }
    // The number of tasks dropped.
    size_t clear() {
        AutoCriticalSection guard(&m_lock);
        const size_t count = m_tasks.size();
        m_tasks.clear();
        return count;
    }

    // Set while the worker's last pass found nothing to do, so that a write wakes it.
    void setWorkerIdle(bool idle) { m_workerIdle = idle; }
    void wakeWorker() {
        if (m_workerIdle.load()) m_wakeUp.set();
    }
    // Wakes the worker whether idle or not (a stop).
    void wakeAlways() { m_wakeUp.set(); }
    void waitForWork(int milliseconds) { m_wakeUp.wait(milliseconds); }

private:
    CriticalSection m_lock;
    FTTaskList m_tasks;  // guarded by m_lock
    std::atomic<bool> m_workerIdle{false};
    NOsAbstract::OSEvent m_wakeUp;
};

#endif
