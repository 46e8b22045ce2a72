#include "os/work_phases.h"

#include <atomic>

namespace NOsAbstract {

namespace {

std::atomic<uint64_t> g_phaseNanos[static_cast<int>(WorkPhase::kCount)];
std::atomic<bool> g_workerWaiting{false};

}  // namespace

uint64_t OSWorkPhaseNanos(WorkPhase phase) {
    return g_phaseNanos[static_cast<int>(phase)].load(std::memory_order_relaxed);
}

void OSAddWorkPhaseNanos(WorkPhase phase, uint64_t nanos) {
    g_phaseNanos[static_cast<int>(phase)].fetch_add(nanos, std::memory_order_relaxed);
}

bool OSWorkerWaiting() { return g_workerWaiting.load(); }

void OSSetWorkerWaiting(bool waiting) { g_workerWaiting.store(waiting); }

}  // namespace NOsAbstract
