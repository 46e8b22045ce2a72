// The searches of one account, on host threads. An owner's node reads through one shared
// reader of the index directory, brought up to date after each committed batch, so that a
// batch and the searches never wait for each other; while a merge, a revert or shutdown
// owns the index, searches read the backup. A reader node reads the files of another
// engine, often in another process, and coordinates with it through the files alone.
//
// m_lock, the searches' own, is taken first: the files' lock (the backup) and the states'
// lock only inside it.
#ifndef QUARNIX_ACCOUNT_ACCOUNT_SEARCHER_H
#define QUARNIX_ACCOUNT_ACCOUNT_SEARCHER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "account/account_hooks.h"
#include "account/index_stamps.h"
#include "base/records.h"
#include "os/critical_section.h"

namespace Xapian {
class Database;
}  // namespace Xapian

class IndexFiles;
class NodeStates;
class QueryRunner;

class AccountSearcher {
public:
    // reader: the files are another engine's.
    AccountSearcher(IndexFiles& files, NodeStates& states, const QueryRunner& runner, bool reader,
                    const AccountHooks& hooks);
    ~AccountSearcher();
    AccountSearcher(const AccountSearcher&) = delete;
    AccountSearcher& operator=(const AccountSearcher&) = delete;

    // Fills hits with the return text of each match of a query whose top is positive, from
    // whichever database may be read at this moment; it sees the last committed batch,
    // never part of one. 0 or an error code: never 0 without a database to read unless the
    // account never held one (see withoutDatabase). A reader node gives -1004 when the owner's
    // index and backup stay unreadable (in the middle of being replaced) for longer than
    // its retries, and at once when the index is damaged under an unchanged probe.
    int search(const FTQuery& query, const std::string& tableName, FTHits& hits);

    // Worker: a batch is committed; the shared reader catches up before its next use.
    void noteBatchCommitted() {
        m_mayHoldDocuments.store(true);
        m_commitCount.fetch_add(1);
    }
    // The index directory was replaced: the shared reader is opened anew.
    void noteIndexReplaced() {
        m_mayHoldDocuments.store(true);
        m_indexGeneration.fetch_add(1);
    }
    // The account's files held a database when the node was initialised.
    void noteMayHoldDocuments() { m_mayHoldDocuments.store(true); }
    void closeReader();

private:
    int searchShared(const FTQuery& query, const std::string& tableName, FTHits& hits);
    // A search that found no database to read: 0 (no hits) for a new account that holds
    // nothing yet, -1001 while the node's databases are not open, -1004 otherwise.
    int withoutDatabase() const;
    // Requires m_lock. The shared reader, opened or brought up to date as needed; null
    // when the index directory holds no database.
    Xapian::Database* sharedReader();
    // A reader of the owner's files, opened only when their probe file is the same before
    // and after, so that it never mixes files of two databases.
    int searchForeign(const FTQuery& query, const std::string& tableName, FTHits& hits);
    // Requires m_lock. Null when directory holds no database that could be opened
    // consistently at this moment; lasting tells damage that no wait repairs.
    Xapian::Database* foreignReader(const std::u16string& directory, bool& lasting);

    IndexFiles& m_files;
    NodeStates& m_states;
    const QueryRunner& m_runner;
    const bool m_foreign;
    const AccountHooks& m_hooks;
    CriticalSection m_lock;
    std::unique_ptr<Xapian::Database> m_reader;  // guarded by m_lock
    IndexStampCache m_readerStamps;              // guarded by m_lock: m_reader's
    uint64_t m_readerGeneration = 0;             // guarded by m_lock
    uint64_t m_readerCommits = 0;                // guarded by m_lock
    std::u16string m_readerDirectory;            // guarded by m_lock (foreign)
    std::string m_readerProbe;                   // guarded by m_lock (foreign)
    std::atomic<uint64_t> m_commitCount{0};      // batches committed
    std::atomic<uint64_t> m_indexGeneration{0};  // replacements of the index directory
    // False only while the account cannot hold a document: a new one before its first batch.
    std::atomic<bool> m_mayHoldDocuments{false};
};

#endif
