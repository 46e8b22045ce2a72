// One account's search databases: the index database that the worker writes, the
// read-only backup copy of it, and the states that decide who may use which of them.
#ifndef QUARNIX_ACCOUNT_ACCOUNT_DB_NODE_H
#define QUARNIX_ACCOUNT_ACCOUNT_DB_NODE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/records.h"
#include "config/term_layout.h"
#include "os/critical_section.h"
#include "task/task_targets.h"

namespace Xapian {
class Database;
class WritableDatabase;
class Document;
class Query;
}  // namespace Xapian

class Schema;
class FTTask;
class SegmentTerms;

// Thread use: the worker calls the lifecycle operations and processTasks; host threads
// call search and merge, and unInit at shutdown. The two states make a batch, a merge
// and shutdown exclusive with one another, and a merge, a revert and shutdown exclusive
// with a search on the shared reader, without holding a lock while the work runs.
// Searches read through one reader of the index directory, brought up to date after
// each committed batch: a batch and the searches never wait for each other.
//
// A node opened with initForeign belongs to an engine that only reads a data path owned
// by another engine, often in another process: it writes nothing and coordinates with
// the owner through the files alone.
//
// Lock order: m_searchLock before m_dbLock before m_stateLock. m_stateLock is held only
// for one test-and-set, never while waiting or doing file work.
class AccountDbNode : public FTTaskNode {
public:
    enum DbState {
        DB_UNINIT = 0,  // not open for use
        DB_REVERT = 1,  // revertIndex is copying the backup over the index
        DB_READY = 2,   // idle
        DB_WRITE = 3,   // the worker is applying a batch (m_state only)
        DB_SEARCH = 4,  // a search is using the shared reader (second state only)
        DB_MERGE = 5,   // merge is running
    };

    AccountDbNode(const std::u16string& accountId, const std::u16string& dataPath);
    // Closes nothing: unInit does. The tasks are not the node's.
    ~AccountDbNode() override;
    AccountDbNode(const AccountDbNode&) = delete;
    AccountDbNode& operator=(const AccountDbNode&) = delete;

    const std::u16string& getAccountId() const { return m_accountId; }
    const std::u16string& getDataPath() const { return m_dataPath; }
    uint32_t getVersion() const { return m_version; }
    int getState() const;
    int getIndexSearchState() const;

    // Lifecycle (worker thread unless said otherwise).

    // Keeps schema (not owned) and reads version.dat, creating it for a new account. 0.
    // A new index database is built with termLayout; one that exists keeps its own.
    int init(Schema* schema, TermLayout termLayout = TermLayout::kChar);
    // Keeps schema for searches of a data path that another engine owns; touches no file.
    void initForeign(Schema* schema);
    // Opens (creating) the index database and lets it be used. 0, -33, -1003 or -1004;
    // the node becomes ready even when the database did not open.
    int initIndexDb();
    // Opens the backup database; -1004 when the backup holds none yet (a new account).
    int initBackupDb();
    // Reads directory/version.dat into version, writing a fresh one where there is none.
    // 0, -33, or -1003 for a file of the wrong length, which is deleted.
    int readVersion(const std::u16string& directory, uint32_t& version);
    // Opens the database in path; null when there is none or it would not open after the
    // retries. A writable result is a Xapian::WritableDatabase.
    std::unique_ptr<Xapian::Database> openDb(const std::u16string& path, bool writable, bool isIndex);
    // Copies the index database over the backup and reopens the backup. Call only between
    // batches. 0, -14, -20, -21 or -1004. Durable when it returns 0.
    int backupIndex();
    // Replaces the index database by the backup; waits until the node is uninitialised.
    // 0, -14, -20 or -21.
    int revertIndex();
    // Starts the account over with empty databases (re-index). 0 or an error.
    int deleteIndex();
    // Compacts the index database (host thread); waits for a running batch or search.
    // The old index is set aside until the compacted one is in place, so that a crash at
    // any point leaves a complete database for the next open. The compacted copy takes the
    // index's place only after it matched its source. 0, or the code of the first step that
    // failed (-17, -20, -22, -31, -32, -216, -1004); the old index then stays.
    int merge();
    // Both states to DB_UNINIT when nothing is using the databases.
    bool init2UnInit();
    // Waits until no batch, search or merge runs, then closes both databases.
    void unInit();
    // Removes the index, backup and merge directories (and an old index a merge set
    // aside) below dataPath. 0 or -30.
    static int deleteDirs(const std::u16string& dataPath);

    // Pending tasks: borrowed from the engine's batch, appended and taken by the worker only.
    void addTask(FTTask* task) { m_tasks.push_back(task); }
    void clearTasks() { m_tasks.clear(); }
    size_t getTaskCount() const { return m_tasks.size(); }

    // Document writing (worker thread).

    // Applies every pending task in one transaction. When that fails, the batch is rolled
    // back and its tasks are applied again one at a time, each committed on its own: only
    // a task that the search library rejects for its own content (a term over the length
    // limit, say) is dropped, with a log line naming it. Takes the pending tasks in every
    // case. 0 when every task is applied or dropped as said, and durable; -1004 when the
    // index database is not open and cannot be opened; -32 when the search library fails
    // for a reason other than a task's content, or a failed commit took effect after all;
    // -17 when the index directory could not be synced after the commit. On an error the
    // batch must not count as applied: the next start replays it over the backup.
    int processTasks();
    int processInsert(const std::string& tableName, const std::list<FTField>& fields) override;
    int processRemove(const std::string& tableName, const FTField& primaryField) override;
    int processUpdate(const FTField& primaryField, const std::string& tableName,
                      const std::list<FTField>& updateFields) override;
    // The documents holding the key of primaryField (at most top), read from m_indexdb
    // inside the open batch. 0 or an error code.
    int searchByPrimaryKey(const std::string& tableName, const FTField& primaryField,
                           std::list<Xapian::Document>& documents, int top);
    static void removePrefixTerms(Xapian::Document& document, const std::string& prefix);
    // Adds the term that names the document's table, so that a search of one table can
    // tell its documents from the other tables' ones without a field term.
    static void markTable(Xapian::Document& document, const std::string& tableName);

    // Search (host threads).

    // Fills hits with the return text of each match, from whichever database may be read
    // at this moment; it sees the last committed batch, never part of one. 0 or an error
    // code; hits never hold results of an earlier call. A foreign node gives -1004 when
    // the owner's index and backup stay unreadable (in the middle of being replaced)
    // for longer than its retries.
    int search(const FTQuery& query, const std::string& tableName, FTHits& hits);
    int validateQuery(const std::string& tableName, const FTQuery& query);
    // depth is that of node, the root's being 1; -206 for a tree deeper than kMaxQueryDepth.
    int validateSyntax(const std::string& tableName, const FTQuerySyntax& node, int depth);
    // query stays empty when the tree holds no condition. database: the one the query
    // will run on.
    int buildQuery(const std::string& tableName, const FTQuerySyntax& node, Xapian::Query& query,
                   const Xapian::Database& database);
    // Appends the matching documents of database, in hit order. A database changed under
    // the enquiry is reopened and asked again, or, without reopenOnChange, reported
    // as kModifiedUnderSearch.
    int enquire(const FTQuery& query, const std::string& tableName, Xapian::Database& database,
                std::list<Xapian::Document>& documents, bool reopenOnChange = true);
    // The same; a query with countOnly sets total to its number of matches and leaves
    // documents as they are.
    int enquire(const FTQuery& query, const std::string& tableName, Xapian::Database& database,
                std::list<Xapian::Document>& documents, uint64_t& total, bool reopenOnChange);
    // Internal result of enquire: the database changed and may not be reopened in place.
    static constexpr int kModifiedUnderSearch = 1;

    // Worker: a batch is committed; the searches' reader catches up before its next use.
    void noteBatchCommitted();

    // The points between the file steps of a merge, where a crash leaves its directories.
    enum class MergeStep {
        kCompacted,        // compacted copy on disk in merge, nothing renamed yet
        kOldIndexAside,    // index renamed to index.old, merge not yet renamed to index
        kNewIndexInPlace,  // merge renamed to index, index.old not yet deleted
    };
    // Test-only: code run at fixed points, so that a test can hold one thread there while
    // another acts. Set before the node is used from several threads.
    struct TestHooks {
        std::function<void()> insideBatch;   // tasks applied, transaction not yet committed
        std::function<void()> insideMerge;   // index closed, compaction not yet started
        std::function<void()> insideSearch;  // database chosen, query not yet run
        std::function<void()> onStateWait;   // a wait for a state failed once and pauses
        std::function<void(MergeStep)> atMergeStep;  // under m_dbLock: a search would wait
    };
    void setTestHooks(const TestHooks& hooks) { m_hooks = hooks; }
    // Test-only: the pause between retries (500 ms), for every node of the process.
    static void setRetryPauseForTest(int milliseconds);

private:
    // Test-and-set of the states under m_stateLock.
    bool changeState(int required, int next);
    bool changeIndexSearchState(int required, int next);
    bool changeBothStates(int required, int next);
    // Retries every pause, without limit, logging each failure.
    void waitForBothStates(int required, int next, const std::function<void()>& logFailure);
    static void pause();
    static void foreignPause();
    void runHook(const std::function<void()>& hook) const;
    void runHook(const std::function<void(MergeStep)>& hook, MergeStep step) const;

    // The two halves of readVersion; moved is -1 when the file could not be opened at all.
    int readVersionBytes(const std::u16string& path, unsigned char (&bytes)[4], int64_t& moved);
    int writeVersionStamp(const std::u16string& directory, const std::u16string& path, int64_t& moved);

    std::u16string indexPath() const;
    std::u16string backupPath() const;
    std::u16string mergePath() const;
    std::u16string oldIndexPath() const;  // where merge sets the old index aside
    // Repairs what a crash inside merge's directory swap leaves: an old index set aside
    // goes back when no complete index took its place, and is deleted when one did; a
    // merge directory next to a usable index is deleted. False when the old index could
    // not be put back, so that no empty database may be created in its place.
    bool recoverIndexLayout();
    // The first half of merge: a compacted copy of the index in the merge directory,
    // checked against its source and on disk. 0, -17, -20, -31, -32 or -216.
    int compactIndex();
    // The swap of merge: old index aside, compacted copy in place, old index deleted.
    // 0, or -22 when a rename failed (the layout is then one recoverIndexLayout repairs).
    int installMergedIndex();
    // Null when the layout could not be repaired.
    void openIndexDb();
    // The term layout of the open index database, or the configured one for a database
    // that holds no document yet, whose first insert then stamps it. Closes the database
    // when its stamp cannot be read: writing in the wrong layout would spoil it.
    void adoptTermLayout();
    void closeIndexDb();
    void closeBackupDb();  // requires m_dbLock

    // Batches.
    // Applies tasks in one transaction and commits it; the failure text, empty on success.
    // stamp receives the batch stamp written inside the transaction (0 if none was).
    std::string applyInOneTransaction(const std::vector<FTTask*>& tasks, bool throttle, uint64_t& stamp);
    // Fallback after a failed batch: each task in its own transaction. 0, -17, -32 or -1004.
    int applyEachAlone(const std::vector<FTTask*>& tasks, bool throttle);
    // The count of committed batches kept in the index's user metadata; writeNextBatchStamp
    // stores the next one inside the open transaction. Both throw like the library.
    uint64_t readBatchStamp() const;
    void writeNextBatchStamp(uint64_t& stamp);
    // After a commit: the index directory fsynced. 0 or -17.
    int syncCommitted();
    // After a failed commit and the reopen: the private code kErrCommitNotMade when nothing
    // of the transaction with this stamp is in the index; otherwise -32 or -1004, and the
    // batch must stay in the task log.
    int afterFailedCommit(uint64_t stamp);
    // Cancels the open transaction and reopens the index, so that nothing of it remains.
    void rollBackAndReopen(const char* why);
    // "account:..., table:..., primary key:..." for the log.
    std::string describeTask(const FTTask& task) const;

    // Document layout.
    std::string termPrefix(const std::string& tableName, const std::string& fieldName) const;
    // Requires text masked. Whole-value term, or one positional term per character.
    void addFieldTerms(Xapian::Document& document, const std::string& prefix, const std::string& text,
                       bool segmented);
    // The term table of a segmented field's prefix, made on first use.
    SegmentTerms& segmentTerms(const std::string& prefix);
    int getSlot(const std::string& tableName, const std::string& fieldName) const;

    // Search.
    int searchDatabase(const FTQuery& query, const std::string& tableName, Xapian::Database& database,
                       FTHits& hits, bool reopenOnChange = true);
    // Requires m_searchLock. The shared reader, opened or brought up to date as needed;
    // null when the index directory holds no database.
    Xapian::Database* sharedReader();
    // The directory the shared reader reads was replaced: it is opened anew.
    void noteIndexReplaced();
    void closeReader();
    // Foreign node: a reader of the owner's files, opened only when their probe file is
    // the same before and after, so that it never mixes files of two databases.
    int searchForeign(const FTQuery& query, const std::string& tableName, FTHits& hits);
    // Requires m_searchLock. Null when directory holds no database that could be opened
    // consistently at this moment.
    Xapian::Database* foreignReader(const std::u16string& directory);
    // Requires m_stateLock not held: the second state, excluding searches on the reader.
    void takeReaderFromSearches(int next);
    Xapian::Query rangeQuery(const FTQuery& query, const std::string& tableName,
                             const Xapian::Database& database) const;

    std::u16string m_accountId;
    std::u16string m_dataPath;
    std::unique_ptr<Xapian::WritableDatabase> m_indexdb;  // used only by the state that holds it
    std::unique_ptr<Xapian::Database> m_backupdb;         // guarded by m_dbLock
    int m_state = DB_UNINIT;                              // guarded by m_stateLock
    int m_indexSearchState = DB_UNINIT;                   // guarded by m_stateLock
    // Number of threads waiting for the second state: new searches then read the backup,
    // so that a stream of searches cannot keep a merge out for ever.
    std::atomic<int> m_exclusiveWaiters{0};
    std::unique_ptr<Xapian::Database> m_reader;  // guarded by m_searchLock
    uint64_t m_readerGeneration = 0;             // guarded by m_searchLock
    uint64_t m_readerCommits = 0;                // guarded by m_searchLock
    std::u16string m_readerDirectory;            // guarded by m_searchLock (foreign)
    std::string m_readerProbe;                   // guarded by m_searchLock (foreign)
    std::atomic<uint64_t> m_commitCount{0};      // batches committed
    std::atomic<uint64_t> m_indexGeneration{0};  // replacements of the index directory
    bool m_foreign = false;
    mutable CriticalSection m_dbLock;
    mutable CriticalSection m_stateLock;
    CriticalSection m_searchLock;
    std::list<FTTask*> m_tasks;  // worker thread only
    Schema* m_schema = nullptr;
    TermLayout m_configuredLayout = TermLayout::kChar;
    TermLayout m_writeLayout = TermLayout::kChar;  // worker thread only, like m_indexdb
    bool m_layoutStampPending = false;
    bool m_writeSortBuckets = false;  // worker thread only: the index holds them for every document
    uint32_t m_version = 0;
    TestHooks m_hooks;
    // Worker thread only, like the documents they fill. Shared pointers, so that the
    // destructor needs no complete type.
    std::unordered_map<std::string, std::shared_ptr<SegmentTerms>> m_segmentTerms;
};

#endif
