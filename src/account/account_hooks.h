// The seams of the account layer for tests: code run at fixed points, so that a test can
// hold one thread there while another acts, and the pause between retries. A node is
// given one at construction and never changes it; an engine may hold one for the nodes it
// builds.
#ifndef QUARNIX_ACCOUNT_ACCOUNT_HOOKS_H
#define QUARNIX_ACCOUNT_ACCOUNT_HOOKS_H

#include <chrono>
#include <functional>

struct AccountHooks {
    // The points between the file steps of a merge, where a crash leaves its directories.
    enum class MergeStep {
        kCompacted,        // compacted copy on disk in merge, nothing renamed yet
        kOldIndexAside,    // index renamed to index.old, merge not yet renamed to index
        kNewIndexInPlace,  // merge renamed to index, index.old not yet deleted
    };

    std::function<void()> insideBatch;   // tasks applied, transaction not yet committed
    std::function<void()> beforeSync;    // batch committed and visible, its files not yet synced
    std::function<void()> insideMerge;   // index closed, compaction not yet started
    std::function<void()> insideSearch;  // database chosen, query not yet run
    std::function<void()> onStateWait;   // a wait for a state failed once and pauses
    // Under the files' lock: a backup, or a search of the backup, would wait.
    std::function<void(MergeStep)> atMergeStep;
    // Between two tries of a file step, and between two looks at a state being waited for.
    std::chrono::milliseconds retryPause{500};
    // A new ngram index is written as before word terms (and per-field sequence slots).
    bool writeWithoutWordTerms = false;
    // Gram terms are written with a wdf of 0, as before it said what follows them.
    bool writeWithoutFollowers = false;
    // Long sequences are stored as they stand, as before they were kept compressed.
    bool writeUnpackedSequences = false;
};

inline void runHook(const std::function<void()>& hook) {
    if (hook) hook();
}

inline void runHook(const std::function<void(AccountHooks::MergeStep)>& hook, AccountHooks::MergeStep step) {
    if (hook) hook(step);
}

#endif
