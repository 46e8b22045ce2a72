// One account's search databases: the index database that the worker writes, the
// read-only backup copy of it, and the states that decide who may use which of them.
// The node runs the lifecycle over parts with one job each: IndexFiles (directories,
// version stamp, backup, revert, the file steps of a merge), DocumentWriter (batches),
// AccountSearcher (searches) and NodeStates (who uses the databases).
#ifndef QUARNIX_ACCOUNT_ACCOUNT_DB_NODE_H
#define QUARNIX_ACCOUNT_ACCOUNT_DB_NODE_H

#include <cstdint>
#include <functional>
#include <list>
#include <string>

#include "account/account_hooks.h"
#include "account/account_options.h"
#include "account/account_searcher.h"
#include "account/document_writer.h"
#include "account/index_files.h"
#include "account/node_states.h"
#include "account/query_runner.h"
#include "base/records.h"

class Schema;
class FTTask;

// Thread use: the worker calls the lifecycle operations and processTasks; host threads
// call search and merge, and unInit at shutdown. A batch, a merge, a revert and shutdown
// exclude each other through the node's states, not through a lock held while they work.
//
// Lock order: the searcher's lock, then the files' lock, then the states' lock; each part
// takes only its own, and the states' lock is held for one test-and-set only.
class AccountDbNode {
public:
    // schema (not owned) must outlive the node. A reader node (options.reader) searches
    // a data path that another engine owns and touches no file.
    AccountDbNode(const std::u16string& accountId, const std::u16string& dataPath, const Schema& schema,
                  const AccountOptions& options = AccountOptions(), const AccountHooks& hooks = AccountHooks());
    // Closes nothing: unInit does. The tasks are not the node's.
    ~AccountDbNode();
    AccountDbNode(const AccountDbNode&) = delete;
    AccountDbNode& operator=(const AccountDbNode&) = delete;

    const std::u16string& getAccountId() const { return m_accountId; }
    const std::u16string& getDataPath() const { return m_files.dataPath(); }
    uint32_t getVersion() const { return m_files.version(); }
    int getState() const { return m_states.state(); }
    int getIndexSearchState() const { return m_states.searchState(); }

    // Lifecycle (worker thread unless said otherwise).

    // Lets the node be searched. An owner's node also repairs what a crashed merge left
    // and reads version.dat, creating it for a new account. 0.
    int init();
    // Opens (creating) the index database and lets it be used. 0, -33, -1003 or -1004;
    // the node becomes ready even when the database did not open.
    int initIndexDb();
    // Opens the backup database (a new account's is made from its empty index first);
    // -1004 when the backup holds none.
    int initBackupDb();
    // Copies the index database over the backup and reopens the backup. Call only between
    // batches. 0, -14, -20, -21 or -1004. Durable when it returns 0.
    int backupIndex();
    // Replaces the index database by the backup; waits until the node is uninitialised.
    // 0, -14, -20 or -21; -1004 when the backup is unusable (IndexFiles::revertIndexFiles
    // says what then becomes of the index): the account needs a re-index.
    int revertIndex();
    // Before initIndexDb: whether the index is damaged, or missing beside its backup, and
    // must be reverted. Reads the whole index.
    bool indexNeedsRepair() const { return m_files.indexNeedsRepair(); }
    // Whether the backup does not open while the index does.
    bool backupNeedsRenewal() const { return m_files.backupNeedsRenewal(); }
    // Starts the account over with empty databases (re-index). 0 or an error.
    int deleteIndex();
    // Compacts the index database (host thread); waits for a running batch or search.
    // The old index is set aside until the compacted one is in place, so that a crash at
    // any point leaves a complete database for the next open. The compacted copy takes the
    // index's place only after it matched its source. 0, or the code of the first step that
    // failed (-17, -20, -22, -31, -32, -216, -1004); the old index then stays. -201, and
    // nothing done, when the engine stops or giveUp holds while it waits.
    int merge(const std::function<bool()>& giveUp = {});
    // Both states to DB_UNINIT when nothing is using the databases.
    bool init2UnInit();
    // Waits until no batch, search or merge runs, then closes both databases.
    void unInit();
    // Removes the index, backup and merge directories (and an old index a merge set
    // aside) below dataPath. 0 or -30.
    static int deleteDirs(const std::u16string& dataPath, const AccountHooks& hooks = AccountHooks());

    // Pending tasks: borrowed from the engine's batch, appended and taken by the worker only.
    void addTask(FTTask* task) { m_tasks.push_back(task); }
    void clearTasks() { m_tasks.clear(); }
    size_t getTaskCount() const { return m_tasks.size(); }

    // Applies every pending task in one batch (DocumentWriter::write says how) and takes
    // them in every case. -1004 when the index database is not open and cannot be opened.
    // On an error the batch must not count as applied: the next start replays it over the
    // backup.
    int processTasks();

    // Search (host threads): AccountSearcher::search. -207 for a top below 1, -1001 before
    // init; hits never hold results of an earlier call.
    int search(const FTQuery& query, const std::string& tableName, FTHits& hits);

private:
    const std::u16string m_accountId;
    const AccountOptions m_options;
    const AccountHooks m_hooks;
    bool m_initialised = false;  // set before the node is searched from other threads
    NodeStates m_states;
    IndexFiles m_files;
    QueryRunner m_runner;
    DocumentWriter m_writer;
    AccountSearcher m_searcher;
    std::list<FTTask*> m_tasks;  // the worker, or the writer it hands processTasks to
};

#endif
