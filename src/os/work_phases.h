// Where an engine's worker time goes: counters of the time spent in each phase of a
// batch's life, for benchmarks and diagnostics. Each engine's IoPolicy holds one set, and a
// timed span counts into the set of the policy bound to its thread (none bound: not
// counted), so two engines in one process keep their own. Counting costs two clock reads
// per timed span.
#ifndef QUARNIX_OS_WORK_PHASES_H
#define QUARNIX_OS_WORK_PHASES_H

#include <atomic>
#include <chrono>
#include <cstdint>

namespace NOsAbstract {

enum class WorkPhase {
    kNodeBatch,   // a node's processTasks: building, adding, committing, syncing
    kApply,       // the tasks of a batch applied to their documents (inside kNodeBatch)
    kAdd,         // the search library adding, replacing or deleting documents (inside kApply)
    kSync,        // a committed batch's index files synced (inside kNodeBatch)
    kTaskLog,     // moving the task log's positions
    kBackup,      // copying the indexes over their backups
    kCompaction,  // compacting the task log
    kCount
};

class WorkPhases {
public:
    // Nanoseconds spent in phase since the engine was made.
    uint64_t nanos(WorkPhase phase) const { return m_nanos[static_cast<int>(phase)].load(std::memory_order_relaxed); }
    void add(WorkPhase phase, uint64_t nanos) {
        m_nanos[static_cast<int>(phase)].fetch_add(nanos, std::memory_order_relaxed);
    }
    // Whether the worker waits for work now (between passes, with nothing queued).
    bool workerWaiting() const { return m_workerWaiting.load(); }
    void setWorkerWaiting(bool waiting) { m_workerWaiting.store(waiting); }

private:
    std::atomic<uint64_t> m_nanos[static_cast<int>(WorkPhase::kCount)] = {};
    std::atomic<bool> m_workerWaiting{false};
};

// Adds nanos to phase in the counters of the calling thread's policy, if one is bound.
void OSAddWorkPhaseNanos(WorkPhase phase, uint64_t nanos);

// Adds the time from construction to destruction to phase.
class WorkPhaseTimer {
public:
    explicit WorkPhaseTimer(WorkPhase phase) : m_phase(phase), m_start(std::chrono::steady_clock::now()) {}
    ~WorkPhaseTimer() {
        OSAddWorkPhaseNanos(m_phase, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                               std::chrono::steady_clock::now() - m_start)
                                                               .count()));
    }
    WorkPhaseTimer(const WorkPhaseTimer&) = delete;
    WorkPhaseTimer& operator=(const WorkPhaseTimer&) = delete;

private:
    WorkPhase m_phase;
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace NOsAbstract

#endif
