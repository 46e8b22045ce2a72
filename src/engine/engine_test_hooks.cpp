/*
 * Stores a test's callbacks and hands out copies of them, with each access under the object's
 * mutex. The run functions copy their hook first and call it with the mutex free, so a hook may
 * even replace itself without a deadlock.
 */
#include "engine/engine_test_hooks.h"

namespace {
// A copy taken under the lock, so that the hook runs without it.
std::function<void()> copyOf(std::mutex& mutex, const std::function<void()>& hook) {
    // The hook is passed by reference and must be read only from here on, as a setter may be
    // replacing it.
    std::lock_guard<std::mutex> guard(mutex);
    return hook;
}
}  // namespace

void EngineTestHooks::setDiskFreeProbe(DiskFreeProbe probe) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_diskFreeProbe = std::move(probe);
}

EngineTestHooks::DiskFreeProbe EngineTestHooks::diskFreeProbe() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_diskFreeProbe;
}

void EngineTestHooks::setWorkerHooks(const WorkerHooks& hooks) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_workerHooks = hooks;
}

EngineTestHooks::WorkerHooks EngineTestHooks::workerHooks() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_workerHooks;
}

void EngineTestHooks::setSearchHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_searchHook = std::move(hook);
}

void EngineTestHooks::runSearchHook() const {
    const std::function<void()> hook = copyOf(m_mutex, m_searchHook);
    // Calling an empty std::function throws, so an unset hook is skipped.
    if (hook) hook();
}

void EngineTestHooks::setStartHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_startHook = std::move(hook);
}

void EngineTestHooks::runStartHook() const {
    const std::function<void()> hook = copyOf(m_mutex, m_startHook);
    if (hook) hook();
}
