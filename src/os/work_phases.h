// Where the worker's time goes: process-wide counters of the time spent in each phase of
// a batch's life, for benchmarks and diagnostics. Counting costs two clock reads per
// timed span; with several engines in one process the counters add up.
#ifndef QUARNIX_OS_WORK_PHASES_H
#define QUARNIX_OS_WORK_PHASES_H

#include <chrono>
#include <cstdint>

namespace NOsAbstract {

enum class WorkPhase {
    kNodeBatch,   // a node's processTasks: building, adding, committing, syncing
    kApply,       // the tasks of a batch applied to their documents (inside kNodeBatch)
    kAdd,         // the search library adding, replacing or deleting documents (inside kApply)
    kTaskLog,     // moving the task log's positions
    kBackup,      // copying the indexes over their backups
    kCompaction,  // compacting the task log
    kCount
};

// Nanoseconds spent in phase since the process started.
uint64_t OSWorkPhaseNanos(WorkPhase phase);

// Whether the worker waits for work now (between passes, with nothing queued).
bool OSWorkerWaiting();
void OSSetWorkerWaiting(bool waiting);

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
