// The queue between admission and the worker: accepted tasks in task-log order, and the
// worker's wake-up. Admission appends under the lock (held from its checks to the
// append, so that the task log and the queue receive tasks in the same order); the
// worker takes from the front.
//
// Only the front of the queue is held in memory: once the records held reach the bound
// that admission gives, later tasks wait in the task log alone (their copies are
// dropped) and the worker reads them back from there, in order, when the memory part
// runs low. The queued region of the log is thus the memory part, record for record,
// followed by the tasks that wait in the log only; the first of those starts
// memoryBytes() after the region's start.
#ifndef QUARNIX_ENGINE_TASK_QUEUE_H
#define QUARNIX_ENGINE_TASK_QUEUE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>

#include "os/critical_section.h"
#include "os/event.h"
#include "task/ft_data_file.h"
#include "task/ft_task.h"

class TaskQueue {
public:
    static constexpr int64_t kNoBound = std::numeric_limits<int64_t>::max();

    CriticalSection& lock() { return m_lock; }

    // Requires lock() held: the tasks waiting, in memory and in the task log only.
    size_t waiting() const { return m_memory.size() + m_logOnly; }
    size_t size() {
        AutoCriticalSection guard(&m_lock);
        return waiting();
    }
    // Tasks that wait in the task log only.
    size_t logOnlyCount() {
        AutoCriticalSection guard(&m_lock);
        return m_logOnly;
    }
    // Forgets every waiting task; the number dropped.
    size_t clear();

    // Requires lock() held: queues tasks just appended at the end of the task log, in
    // their order. While none waits in the log only, they are held in memory as long as
    // the memory part stays within memoryBound bytes of records; the rest wait in the log
    // only. tasks is left empty.
    void push(FTTaskList& tasks, int64_t memoryBound);
    // What start-up recovery does to each task of the queued region it found.
    using Fixup = std::function<void(FTTask&)>;
    // Requires lock() held, on an empty queue (start-up recovery): front, the start of the
    // task log's queued region, is held in memory (each task had fixup already) and the
    // logOnly records after it wait in the log only; each of those gets fixup when it is
    // read back. front is left empty.
    void pushRecovered(FTTaskList& front, size_t logOnly, Fixup fixup);
    // Requires lock() held: moves up to limit tasks from the front to the end of batch.
    void take(FTTaskList& batch, size_t limit);
    // Requires lock() held: a batch taken by take goes back to the front, in its order.
    void putBack(FTTaskList& batch);

    // The worker, holding no lock of the queue (it is the only one that takes from it):
    // when tasks wait in the log only and fewer than minTasks, or records of less than
    // half of memoryBound, are in memory, reads the next of them back from the task log
    // until at least minTasks and memoryBound bytes are in memory or none is left in the
    // log only. 0 or the task log's code (nothing changes then).
    int refill(FTDataFile& log, size_t minTasks, int64_t memoryBound);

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
    FTTaskList m_memory;       // guarded by m_lock
    int64_t m_memoryBytes = 0;  // records of m_memory in the log; guarded by m_lock
    size_t m_logOnly = 0;      // guarded by m_lock
    // The first m_recovered of the log-only tasks were queued before this start and get
    // m_fixup when read back. Guarded by m_lock.
    size_t m_recovered = 0;
    Fixup m_fixup;
    std::atomic<bool> m_workerIdle{false};
    NOsAbstract::OSEvent m_wakeUp;
};

#endif
