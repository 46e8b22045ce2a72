/*
 * Changes two states under one lock and builds the waits by repeating a test-and-set until it
 * succeeds. A failed try lets go of the lock, runs the wait hook and pauses, so that the side
 * holding the state can give it back. Waiters for the second state also keep m_exclusiveWaiters
 * raised while they try, which readerWanted() reports.
 */
#include "account/node_states.h"

#include <chrono>
#include <thread>

#include "os/retry_budget.h"

namespace {

// A search ends in moments; the wait for it polls faster than the retries do.
constexpr auto kSearchEndPoll = std::chrono::milliseconds(1);

}  // namespace

int NodeStates::state() const {
    AutoCriticalSection guard(&m_lock);
    return m_state;
}

int NodeStates::searchState() const {
    AutoCriticalSection guard(&m_lock);
    return m_searchState;
}

bool NodeStates::change(int required, int next) {
    AutoCriticalSection guard(&m_lock);
    if (m_state != required) return false;
    m_state = next;
    return true;
}

bool NodeStates::changeSearch(int required, int next) {
    AutoCriticalSection guard(&m_lock);
    if (m_searchState != required) return false;
    m_searchState = next;
    return true;
}

bool NodeStates::changeBoth(int required, int next) {
    AutoCriticalSection guard(&m_lock);
    if (m_state != required || m_searchState != required) return false;
    m_state = next;
    m_searchState = next;
    return true;
}

// Test and change share one hold of the lock, so the outputs fit the result. With DB_READY and
// DB_SEARCH nothing changes: false, and the caller receives those two values.
bool NodeStates::closeIfIdle(int& state, int& searchState) {
    AutoCriticalSection guard(&m_lock);
    auto idle = [](int value) { return value == DB_READY || value == DB_UNINIT; };
    const bool done = idle(m_state) && idle(m_searchState);
    if (done) {
        m_state = DB_UNINIT;
        m_searchState = DB_UNINIT;
    }
    state = m_state;
    searchState = m_searchState;
    return done;
}

bool NodeStates::waitFor(int required, int next, const std::function<void()>& logFailure) {
    while (!change(required, next)) {
        logFailure();
        runHook(m_hooks.onStateWait);
        if (!NOsAbstract::waitPause(m_hooks.retryPause)) return false;
    }
    return true;
}

bool NodeStates::waitForBoth(int required, int next, const std::function<void()>& logFailure,
                             const std::function<bool()>& giveUp) {
    // A count, not a flag: one waiter leaving must not hide another.
    ++m_exclusiveWaiters;
    bool changed = true;
    while (!changeBoth(required, next)) {
        logFailure();
        runHook(m_hooks.onStateWait);
        // Asked only after a failed try, so free states are taken even when giveUp already holds.
        if ((giveUp && giveUp()) || !NOsAbstract::waitPause(m_hooks.retryPause)) {
            changed = false;
            break;
        }
    }
    --m_exclusiveWaiters;
    return changed;
}

// Returns on success only, so the second state must be due to come back to DB_READY.
void NodeStates::takeReaderFromSearches(int next) {
    ++m_exclusiveWaiters;
    while (!changeSearch(DB_READY, next)) {
        runHook(m_hooks.onStateWait);
        std::this_thread::sleep_for(kSearchEndPoll);
    }
    --m_exclusiveWaiters;
}
