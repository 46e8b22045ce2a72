#include "engine/task_queue.h"

#include <algorithm>

#include "base/error_codes.h"
#include "os/log.h"

size_t TaskQueue::clear() {
    AutoCriticalSection guard(&m_lock);
    const size_t count = waiting();
    m_memory.clear();
    m_memoryBytes = 0;
    m_logOnly = 0;
    m_recovered = 0;
    m_fixup = nullptr;
    return count;
}

void TaskQueue::push(FTTaskList& tasks, int64_t memoryBound) {
    // Once one task waits in the log only, every later one does too: the memory part is
    // always the front of the queue.
    while (m_logOnly == 0 && !tasks.empty()) {
        const int64_t bytes = tasks.front()->getRecordSize();
        if (bytes > memoryBound - m_memoryBytes) break;
        m_memoryBytes += bytes;
        m_memory.splice(m_memory.end(), tasks, tasks.begin());
    }
    m_logOnly += tasks.size();
    tasks.clear();
}

void TaskQueue::pushRecovered(FTTaskList& front, size_t logOnly, Fixup fixup) {
    for (const auto& task : front) m_memoryBytes += task->getRecordSize();
    m_memory.splice(m_memory.end(), front);
    m_logOnly += logOnly;
    m_recovered = logOnly;
    m_fixup = logOnly > 0 ? std::move(fixup) : nullptr;
}

void TaskQueue::take(FTTaskList& batch, size_t limit) {
    for (size_t n = 0; n < limit && !m_memory.empty(); ++n) {
        m_memoryBytes -= m_memory.front()->getRecordSize();
        batch.splice(batch.end(), m_memory, m_memory.begin());
    }
}

void TaskQueue::putBack(FTTaskList& batch) {
    for (const auto& task : batch) m_memoryBytes += task->getRecordSize();
    m_memory.splice(m_memory.begin(), batch);
}

int TaskQueue::refill(FTDataFile& log, size_t minTasks, int64_t memoryBound) {
    QueuedRead want;
    int64_t skip = 0;
    size_t recovered = 0;
    Fixup fixup;
    {
        AutoCriticalSection guard(&m_lock);
        if (m_logOnly == 0) return kOk;
        if (m_memory.size() >= minTasks && m_memoryBytes >= memoryBound / 2) return kOk;
        // Admission adds nothing to the memory part while tasks wait in the log only, and
        // only this thread takes from it: the first of them stays where skip points.
        skip = m_memoryBytes;
        want.tasks = minTasks > m_memory.size() ? minTasks - m_memory.size() : 0;
        want.bytes = std::max<int64_t>(memoryBound - m_memoryBytes, 0);
        want.maxTasks = m_logOnly;
        recovered = m_recovered;
        if (recovered > 0) fixup = m_fixup;
    }
    FTTaskList read;
    int64_t bytes = 0;  // the same as their record sizes: the log's boundaries move by those
    const int ret = log.readQueued(skip, want, read, bytes);
    if (ret != kOk) {
        FT_LOG(kLogError, "TaskQueue::refill reading the waiting tasks back from the task log failed: %s",
               errorText(ret));
        return ret;
    }
    // Outside the lock: a fixup may look at the registry.
    size_t fixed = 0;
    for (auto it = read.begin(); it != read.end() && fixed < recovered; ++it, ++fixed) fixup(**it);
    AutoCriticalSection guard(&m_lock);
    m_recovered -= fixed;
    if (m_recovered == 0) m_fixup = nullptr;
    m_logOnly -= read.size();
    for (const auto& task : read) m_memoryBytes += task->getRecordSize();
    m_memory.splice(m_memory.end(), read);
    return kOk;
}
