// What a replay has left to apply: the task log's taken region after the batch, in log
// order. Only its front is held in memory; the rest waits in the log and is read back a
// batch's worth (or the memory bound's) at a time, so that a start after a crash in a
// large import holds no more than that of what it replays.
//
// Threads: the worker's, under its batch lock (EngineWorker::m_backendListLock).
#ifndef QUARNIX_ENGINE_REPLAY_LIST_H
#define QUARNIX_ENGINE_REPLAY_LIST_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "task/ft_data_file.h"
#include "task/ft_task.h"

class ReplayList {
public:
    // What recovery does to each replayed task before it is applied.
    using Fixup = std::function<void(FTTask&)>;

    bool empty() const { return m_memory.empty() && m_logOnly == 0; }
    size_t size() const { return m_memory.size() + m_logOnly; }
    // Tasks whose only copy is in the task log.
    size_t logOnlyCount() const { return m_logOnly; }
    // The part in memory, its front.
    FTTaskList& memory() { return m_memory; }
    void clear();

    // The whole taken region of log, total records, becomes the list: about memoryBound
    // bytes of its front are read now, each with fixup; the rest get it when read back.
    // 0 or the log's code (the list stays empty then).
    int load(FTDataFile& log, size_t total, int64_t memoryBound, Fixup fixup);
    // Tasks that come before the list in the taken region (a revert in place).
    void prepend(FTTaskList& tasks) { m_memory.splice(m_memory.begin(), tasks); }
    // Moves up to limit tasks into batch, reading the next ones back from log first when
    // fewer are in memory. batch is empty: the taken region is this list alone.
    // 0 or the log's code (nothing changes then).
    int take(FTDataFile& log, FTTaskList& batch, size_t limit, int64_t memoryBound);

private:
    int readBack(FTDataFile& log, size_t minTasks, int64_t memoryBound);

    FTTaskList m_memory;
    size_t m_logOnly = 0;
    Fixup m_fixup;
};

#endif
