// The two states of an account node. The first (state) makes a batch, a merge, a revert
// and shutdown exclusive with one another; the second (searchState) makes a merge, a revert
// and shutdown exclusive with a search on the shared reader. Nobody holds a lock while the
// work runs: each side changes a state and gives it back.
//
// m_lock is a leaf: held for one test-and-set only, never while waiting or doing file work.
#ifndef QUARNIX_ACCOUNT_NODE_STATES_H
#define QUARNIX_ACCOUNT_NODE_STATES_H

#include <atomic>
#include <functional>

#include "account/account_hooks.h"
#include "os/critical_section.h"

class NodeStates {
public:
    enum DbState {
        DB_UNINIT = 0,  // not open for use
        DB_REVERT = 1,  // a revert is copying the backup over the index
        DB_READY = 2,   // idle
        DB_WRITE = 3,   // the worker is applying a batch (first state only)
        DB_SEARCH = 4,  // a search is using the shared reader (second state only)
        DB_MERGE = 5,   // merge is running
    };

    explicit NodeStates(const AccountHooks& hooks) : m_hooks(hooks) {}
    NodeStates(const NodeStates&) = delete;
    NodeStates& operator=(const NodeStates&) = delete;

    int state() const;
    int searchState() const;

    // Test-and-set: false, and nothing changed, unless the state is required.
    bool change(int required, int next);
    bool changeSearch(int required, int next);
    bool changeBoth(int required, int next);
    // Both states to DB_UNINIT when each is DB_READY or DB_UNINIT. state and searchState
    // receive what they are afterwards.
    bool closeIfIdle(int& state, int& searchState);

    // The first state; tries again every pause, logging each failure, until it changes
    // (true) or the engine stops (false, nothing changed). The other side's work is
    // bounded by its own retry budget, so this wait draws on none.
    bool waitFor(int required, int next, const std::function<void()>& logFailure);
    // Both states, likewise, and false as well once giveUp (when set) holds. Meanwhile new
    // searches read the backup, so that a stream of searches cannot keep the waiter out
    // for ever.
    bool waitForBoth(int required, int next, const std::function<void()>& logFailure,
                     const std::function<bool()>& giveUp = {});
    // The second state from DB_READY to next. Waits for one running search at most: new
    // ones read the backup meanwhile.
    void takeReaderFromSearches(int next);
    // True while someone waits for the second state: a new search then reads the backup.
    bool readerWanted() const { return m_exclusiveWaiters.load() != 0; }

private:
    const AccountHooks& m_hooks;
    mutable CriticalSection m_lock;
    int m_state = DB_UNINIT;        // guarded by m_lock
    int m_searchState = DB_UNINIT;  // guarded by m_lock
    std::atomic<int> m_exclusiveWaiters{0};
};

#endif
