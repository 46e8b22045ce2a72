/*
 * Feeds a replay from two places that act as one list: tasks in memory, then a count of those
 * still in the log. Loading and taking both go through one read-back step, which moves tasks from
 * the count to the end of the memory part, so log order is kept.
 */
#include "engine/replay_list.h"

#include <algorithm>

#include "base/error_codes.h"
#include "os/log.h"

void ReplayList::clear() {
    m_memory.clear();
    m_logOnly = 0;
    m_fixup = nullptr;
}

int ReplayList::load(FTDataFile& log, size_t total, int64_t memoryBound, Fixup fixup) {
    clear();
    // Must be set before the read: readBack returns at once while the count is 0.
    m_logOnly = total;
    m_fixup = std::move(fixup);
    const int ret = readBack(log, 1, memoryBound);
    if (ret != kOk) clear();
    return ret;
}

int ReplayList::take(FTDataFile& log, FTTaskList& batch, size_t limit, int64_t memoryBound) {
    if (m_memory.size() < limit && m_logOnly > 0) {
        const int ret = readBack(log, limit, memoryBound);
        if (ret != kOk) return ret;
    }
    for (size_t n = 0; n < limit && !m_memory.empty(); ++n) batch.splice(batch.end(), m_memory, m_memory.begin());
    return kOk;
}

int ReplayList::readBack(FTDataFile& log, size_t minTasks, int64_t memoryBound) {
    if (m_logOnly == 0) return kOk;
    // The batch has been marked applied (the region starts after it), so the memory part
    // is all that lies before the first task waiting in the log.
    int64_t skip = 0;
    // With tasks of 100 and 50 bytes in memory, skip is 150, and a bound of 400 leaves 250 to
    // read.
    for (const auto& task : m_memory) skip += task->getRecordSize();
    QueuedRead want;
    // The sizes are unsigned, so the comparison keeps the difference from wrapping.
    want.tasks = minTasks > m_memory.size() ? minTasks - m_memory.size() : 0;
    want.bytes = std::max<int64_t>(memoryBound - skip, 0);
    want.maxTasks = m_logOnly;
    FTTaskList read;
    int64_t bytes = 0;
    const int ret = log.readTaken(skip, want, read, bytes);
    if (ret != kOk) {
        FT_LOG(kLogError, "ReplayList reading the tasks to replay back from the task log failed: %s", errorText(ret));
        return ret;
    }
    for (const auto& task : read) m_fixup(*task);
    m_logOnly -= read.size();
    m_memory.splice(m_memory.end(), read);
    return kOk;
}
