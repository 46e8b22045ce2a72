/*
 * Keeps the map of account ids to database nodes and routes searches, merges, batches, backups and
 * reverts to those nodes. Construction only lists the accounts; initNodes then replaces the nodes
 * by ones with the configured options, and initIndexDbs and initBackupDbs open their databases.
 * During a batch, processTask queues tasks on the nodes and processNodeTasks applies them. Beside
 * the map, m_registeredIds, m_pendingAdds and m_failed hold what admission needs under their own
 * lock, so a change of the map has to be followed by the matching change there.
 */
#include "engine/account_registry.h"
#include "engine/host_notice.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "account/account_db_node.h"
#include "account/check_stamp.h"
#include "account/database_files.h"
#include "base/error_codes.h"
#include "os/ft_util.h"
#include "os/log.h"
#include "os/path.h"
#include "os/retry_budget.h"
#include "os/text_convert.h"
#include "os/thread_message.h"
#include "os/work_phases.h"
#include "os/work_pool.h"

AccountRegistry::AccountRegistry(const std::list<FTAccount>& accounts, Schema& schema, const FTConfig& config,
                                 const EngineState& state, NOsAbstract::WorkPool* builders,
                                 NOsAbstract::WorkPool* writers)
    : m_schema(schema), m_config(config), m_state(state), m_builders(builders), m_writers(writers) {
    // The ids go into the admission set as well, so admissibleCode accepts writes for these
    // accounts before their nodes are initialised.
    for (const FTAccount& account : accounts) {
        if (m_accountDbMap.count(account.accountId) == 0) {
            m_accountDbMap[account.accountId] =
                std::make_unique<AccountDbNode>(account.accountId, account.dataPath, m_schema);
        }
        addDataPath(account.dataPath);
        noteRegistered(account.accountId, true);
        FT_LOG(kLogProgress, "FTIndex::FTIndex accountId = %s && dataPath = %s", wideToAnsi(account.accountId).c_str(),
               wideToAnsi(account.dataPath).c_str());
    }
}

AccountRegistry::~AccountRegistry() { clear(); }

// The nodes made by the constructor carry no configured options. This swaps them for nodes that
// do, so it belongs before the databases are opened: the swap destroys the old nodes.
void AccountRegistry::initNodes() {
    initNodesWith(accountOptionsFrom(m_config, m_builders), "Xapian::FTIndex::init");
}

void AccountRegistry::initForeignNodes() {
    initNodesWith(readerAccountOptions(), "Xapian::FTIndex::initReader");
}

void AccountRegistry::initNodesWith(const AccountOptions& options, const char* where) {
    // The nodes are built anew with the settings just read.
    MapWriteHold hold(m_mapLock, where);
    for (auto& entry : m_accountDbMap) {
        // The new node is built in full before the assignment, so the old one still exists while
        // its data path is read and is destroyed only afterwards.
        entry.second = std::make_unique<AccountDbNode>(entry.first, entry.second->getDataPath(), m_schema, options);
        // Always 0: what fails in a node shows when its databases are opened.
        entry.second->init();
    }
}

// Closes the nodes but leaves them in the map; clear() deletes them later.
void AccountRegistry::unInitNodes(uint64_t stampBeforeMs) {
    MapReadHold hold(m_mapLock, "Xapian::FTIndex::unInit");
    FT_LOG(kLogTrace, "call uninit from ftuninit");
    // That time counts whole milliseconds: one more covers the last commit's own file times.
    const int64_t before = static_cast<int64_t>(stampBeforeMs + 1) * 1000000;
    for (auto& entry : m_accountDbMap) {
        entry.second->unInit();
        // The stamp is written once the node is closed. The limit is in nanoseconds: a
        // stampBeforeMs of 5 gives (5 + 1) * 1000000 = 6000000.
        if (stampBeforeMs != 0) writeCheckStamp(joinPath(entry.second->getDataPath(), kIndexDirName), before);
    }
}

void AccountRegistry::clear() {
    MapReadHold hold(m_mapLock, "Xapian::FTIndex::~FTIndex");
    m_accountDbMap.clear();
}

// The id is entered for admission like any other, but its path is not put into m_dataPathSet, so
// dataPaths() does not list it.
int AccountRegistry::registerForeignAccount(const std::u16string& accountId, const std::u16string& dataPath) {
    MapWriteHold hold(m_mapLock, "Xapian::FTIndex::registerForeignAccount");
    if (m_accountDbMap.count(accountId) != 0) return kErrAccountExists;
    auto node = std::make_unique<AccountDbNode>(accountId, dataPath, m_schema, readerAccountOptions());
    node->init();
    m_accountDbMap[accountId] = std::move(node);
    noteRegistered(accountId, true);
    return kOk;
}

// The read hold lasts for the whole search, so dropNode, which needs a write hold, cannot delete
// the node while it is in use. Searches share the hold and can run together.
int AccountRegistry::search(const std::u16string& accountId, const std::string& tableName, const FTQuery& query,
                            FTHits& hits) {
    MapReadHold hold(m_mapLock, nullptr);
    auto entry = m_accountDbMap.find(accountId);
    if (entry == m_accountDbMap.end()) return kErrNoSuchAccount;
    return entry->second->search(query, tableName, hits);
}

// The hold is kept until the merge returns. Searches can go on meanwhile, but adding or removing
// an account has to wait.
int AccountRegistry::merge(const std::u16string& accountId, const std::function<bool()>& giveUp) {
    MapReadHold hold(m_mapLock, "Xapian::FTIndex::merge");
    auto entry = m_accountDbMap.find(accountId);
    if (entry == m_accountDbMap.end()) {
        FT_LOG(kLogError, "==> this accountId = %s is not exist", wideToAnsi(accountId).c_str());
        return kErrNoSuchAccount;
    }
    // A merge that failed keeps the old index; the host learns that it did not happen.
    return entry->second->merge(giveUp);
}

// Appends to the caller's list without emptying it first. The accounts come sorted by id, as the
// map keeps them.
void AccountRegistry::getAllAccount(std::list<FTAccount>& accounts) {
    MapReadHold hold(m_mapLock, "Xapian::FTIndex::getAllAccount");
    for (const auto& entry : m_accountDbMap) {
        FTAccount account;
        account.accountId = entry.first;
        account.dataPath = entry.second->getDataPath();
        accounts.push_back(account);
    }
}

// Asks the map itself and so may wait for a write hold to end; admissibleCode answers from its own
// sets instead.
bool AccountRegistry::isAccountRegistered(const std::u16string& accountId) {
    MapReadHold hold(m_mapLock, nullptr);
    return m_accountDbMap.count(accountId) != 0;
}

// Only queues the task on the account's node: kOk means that it was taken, not that it was
// written. The node borrows the task, which therefore has to live until processNodeTasks or
// clearNodeTasks is done with it.
int AccountRegistry::processTask(const std::u16string& accountId, FTTask* task) {
    MapReadHold hold(m_mapLock, "Xapian::FTIndex::processTask");
    auto entry = m_accountDbMap.find(accountId);
    if (entry == m_accountDbMap.end()) {
        FT_LOG(kLogError, "==> this accountId is not exist,name:%s", wideToAnsi(accountId).c_str());
        return kErrNoSuchAccount;
    }
    entry->second->addTask(task);
    return kOk;
}

// Has four outcomes. An id already in the map gives kErrAccountExists; a node that opens is
// registered; a failed open whose directory can be made returns its error for another try; a
// failed open whose directory cannot be made marks the account and returns kOk. Only the third
// leaves the pending add in place.
int AccountRegistry::processAddAccount(const std::u16string& accountId, const std::u16string& dataPath) {
    int ret = kOk;
    {
        // This hold ends with its block, before a failure is handled, because markFailed must run
        // without a registry hold.
        MapWriteHold hold(m_mapLock, "Xapian::FTIndex::processAddAccount");
        if (m_accountDbMap.count(accountId) != 0) {
            FT_LOG(kLogError, "==> this accountId = %s is exist", wideToAnsi(accountId).c_str());
            // The queued add is over although it added nothing. If its count stayed,
            // admissibleCode would go on accepting the id even after the account is removed.
            endPendingAdd(accountId);
            return kErrAccountExists;
        }
        std::unique_ptr<AccountDbNode> node = openNode(accountId, dataPath, ret);
        if (node) {
            m_accountDbMap[accountId] = std::move(node);
            // Done before the pending add ends, so there is no moment in which admissibleCode
            // finds the id in neither set and refuses a write.
            noteRegistered(accountId, true);
        }
    }
    if (ret != kOk && FTUtil::makeDirectories(dataPath) == kOk) {
        // A passing fault, as for an account that is registered already: only a directory
        // that cannot be made at all marks the account. The batch stays in the task log and
        // is applied again, with the writes the host was given for the account behind its
        // add, which stays pending meanwhile.
        FT_LOG(kLogWarning, "account %s at %s did not open (%s): its batch is tried again",
               wideToAnsi(accountId).c_str(), wideToAnsi(dataPath).c_str(), errorText(ret));
        return ret;
    }
    endPendingAdd(accountId);
    if (ret != kOk) {
        // The account's own fault: the batch and every other account go on without it.
        markFailed(accountId, dataPath, ret);
        return kOk;
    }
    {
        // A successful add wipes out an earlier failure, so failedCode reports kOk for the id
        // again.
        AutoCriticalSection guard(&m_admitLock);
        m_failed.erase(accountId);
    }
    addDataPath(dataPath);
    return kOk;
}

// With deleteFlag the directories are deleted even when no node has the id; the result is then
// still kErrNoSuchAccount, unless the deletion itself fails and its code replaces it.
int AccountRegistry::processRemoveAccount(const std::u16string& accountId, const std::u16string& dataPath,
                                          bool deleteFlag) {
    int result = kOk;
    {
        // The hold covers closing and deleting together, so no node can be opened through this
        // registry on directories that are about to go.
        MapWriteHold hold(m_mapLock, "Xapian::FTIndex::processRemoveAccount");
        auto entry = m_accountDbMap.find(accountId);
        if (entry != m_accountDbMap.end()) {
            dropNode(entry, "call uninit from remove account");
            noteRegistered(accountId, false);
        } else {
            result = kErrNoSuchAccount;
        }
        if (deleteFlag) {
            const int deleted = AccountDbNode::deleteDirs(dataPath);
            if (deleted != kOk) {
                FT_LOG(kLogError, "FTIndex::processRemoveAccount deleting the directories failed ret = %d", deleted);
                // Leaves before removeDataPath, so dataPaths() goes on listing a directory that
                // could not be deleted.
                return deleted;
            }
            if (m_state.notifyThreadId != 0) postIndexDeleted(dataPath);
        }
    }
    removeDataPath(dataPath);
    return result;
}

void AccountRegistry::postIndexDeleted(const std::u16string& dataPath) {
    postHostNotice(m_state.notifyThreadId, QUARNIX_MSG_INDEX_DELETED, 0, dataPath);
}

// When deleteIndex succeeds the node stays in the map and a read hold is enough. A negative code
// means the node can no longer be used: it is dropped and its id unregistered, so later writes are
// refused unless an add of the id is pending.
int AccountRegistry::processReIndex(const std::u16string& accountId) {
    int ret = kOk;
    std::u16string dataPath;
    {
        MapReadHold hold(m_mapLock, "Xapian::FTIndex::processReIndex");
        auto entry = m_accountDbMap.find(accountId);
        if (entry == m_accountDbMap.end()) return kErrNoSuchAccount;
        AccountDbNode* node = entry->second.get();
        // Earlier tasks of this batch would write into the index that is being thrown away.
        node->clearTasks();
        ret = node->deleteIndex();
        if (ret >= 0) return ret;
        // Copied while the hold still protects the node, because the path is needed after that
        // hold has ended.
        dataPath = node->getDataPath();
    }
    {
        // Dropping a node needs the map alone, so the read hold had to end first. The map may have
        // changed in between, which is why the account is looked up again instead of using the
        // earlier iterator.
        MapWriteHold hold(m_mapLock, "Xapian::FTIndex::processReIndex");
        removeDataPath(dataPath);
        auto entry = m_accountDbMap.find(accountId);
        if (entry != m_accountDbMap.end()) dropNode(entry, "call uninit from processReIndex");
        noteRegistered(accountId, false);
    }
    FT_LOG(kLogError, "reindex failed, remove account from map:%s", wideToAnsi(accountId).c_str());
    return ret;
}

// Runs under one write hold from start to end, so searches wait until it is finished. Listed
// accounts are closed and their directories deleted, nodes that are not listed are closed with
// their files left in place, and then the listed accounts are opened afresh.
int AccountRegistry::rebuild(const std::list<FTAccount>& accounts) {
    MapWriteHold hold(m_mapLock, "Xapian::FTIndex::processSyncReIndexAccounts");
    FT_LOG(kLogProgress, "Xapian::FTIndex::processSyncReIndexAccounts m_accountDbMap.size():%d",
           static_cast<int>(m_accountDbMap.size()));
    for (const FTAccount& account : accounts) {
        auto entry = m_accountDbMap.find(account.accountId);
        if (entry != m_accountDbMap.end()) {
            // A differing path is only logged; the path from the list is the one used from here
            // on.
            if (entry->second->getDataPath() != account.dataPath) {
                FT_LOG(kLogError, "==> dataPath = %s && iter->second->getDataPath = %s",
                       wideToAnsi(account.dataPath).c_str(), wideToAnsi(entry->second->getDataPath()).c_str());
            }
            dropNode(entry, "call uninit from processSyncReIndexAccounts");
            removeDataPath(account.dataPath);
        }
        // Comes after dropNode, so the databases are closed before their files go. It also runs
        // for an id without a node, so that nothing left on disk is taken over.
        AccountDbNode::deleteDirs(account.dataPath);
    }
    while (!m_accountDbMap.empty()) dropNode(m_accountDbMap.begin(), "call uninit from processSyncReIndexAccounts");
    FT_LOG(kLogProgress, "Xapian::FTIndex::processSyncReIndexAccounts clear m_accountDbMap");
    {
        AutoCriticalSection guard(&m_dataPathLock);
        m_dataPathSet.clear();
    }
    {
        AutoCriticalSection guard(&m_admitLock);
        // Admission starts again from nothing; each account that opens below is entered anew.
        m_registeredIds.clear();
        m_pendingAdds.clear();  // their tasks went with the queue
        m_failed.clear();
    }
    int result = kOk;
    for (const FTAccount& account : accounts) {
        // A repeated id keeps its first node, as at construction; a second writer on the
        // same index could not open it anyway.
        if (m_accountDbMap.count(account.accountId) != 0) continue;
        std::unique_ptr<AccountDbNode> node = openNode(account.accountId, account.dataPath, result);
        // An account that does not open is left out of the map, the path set and the admission
        // set, and the loop goes on with the next one.
        if (!node) continue;
        m_accountDbMap[account.accountId] = std::move(node);
        addDataPath(account.dataPath);
        noteRegistered(account.accountId, true);
    }
    FT_LOG(kLogProgress, "Xapian::FTIndex::processSyncReIndexAccounts left m_accountDbMap:%d",
           static_cast<int>(m_accountDbMap.size()));
    return result;
}

// Only nodes with queued tasks are visited. The bare pointers in busy stay valid because the read
// hold keeps every node in the map until this returns.
int AccountRegistry::processNodeTasks() {
    MapReadHold hold(m_mapLock, "Xapian::FTIndex::runTask");
    FT_LOG(kLogTrace, "Xapian::FTIndex::runTask m_accountDbMap.size():%d", static_cast<int>(m_accountDbMap.size()));
    int ret = kOk;
    std::vector<AccountDbNode*> busy;
    for (auto& entry : m_accountDbMap) {
        if (entry.second->getTaskCount() != 0) busy.push_back(entry.second.get());
    }
    // Running side by side needs at least two busy nodes and two writer threads: three busy nodes
    // with a single writer are handled one after the other on this thread.
    if (busy.size() > 1 && m_writers && m_writers->size() > 1) {
        ret = processSideBySide(busy);
    } else {
        for (AccountDbNode* node : busy) {
            NOsAbstract::WorkPhaseTimer timer(NOsAbstract::WorkPhase::kNodeBatch);
            ret = node->processTasks();
            if (ret != kOk) break;
        }
    }
    if (ret != kOk) {
        // The nodes after the failing one still borrow tasks of this batch, which stays in
        // the task log for the next start; let go of them.
        for (auto& entry : m_accountDbMap) entry.second->clearTasks();
    }
    FT_LOG(kLogTrace, "Xapian::FTIndex::runTask left m_accountDbMap.size():%d",
           static_cast<int>(m_accountDbMap.size()));
    return ret;
}

// The posted jobs use this function's local variables, so it must not return before the last job
// has finished. The jobs take no registry hold themselves; the caller's hold protects the nodes
// for them too.
int AccountRegistry::processSideBySide(const std::vector<AccountDbNode*>& nodes) {
    NOsAbstract::WorkPhaseTimer timer(NOsAbstract::WorkPhase::kNodeBatch);
    std::vector<int> results(nodes.size(), kOk);
    std::mutex lock;
    std::condition_variable finished;
    size_t left = nodes.size();
    for (size_t i = 0; i < nodes.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while earlier jobs
        // run; the rest is shared by reference.
        m_writers->post([&, i](int) {
            // Each share's retries end in a few seconds, as the worker's own would.
            NOsAbstract::RetryBudgetScope budget;
            const int code = nodes[i]->processTasks();
            std::lock_guard<std::mutex> guard(lock);
            results[i] = code;
            // Counting down and notifying both happen under the lock, so the waiting thread cannot
            // return and destroy the condition variable while it is still being notified.
            if (--left == 0) finished.notify_all();
        });
    }
    {
        std::unique_lock<std::mutex> guard(lock);
        // The condition is tested before sleeping and after each wake-up, so neither jobs that
        // finished early nor a spurious wake-up do harm.
        finished.wait(guard, [&] { return left == 0; });
    }
    // The first failure in the accounts' order, as one after the other would report it.
    for (int code : results) {
        // With results of 0, -5 and -3 this returns -5, whichever job finished first.
        if (code != kOk) return code;
    }
    return kOk;
}

// Lets go of the shares of a batch that will not be applied; the map and the registrations stay as
// they are.
void AccountRegistry::clearNodeTasks() {
    MapReadHold hold(m_mapLock, "Xapian::FTIndex::runTask");
    for (auto& entry : m_accountDbMap) entry.second->clearTasks();
}

// A failing node does not stop the others from being backed up, and a later success does not hide
// the failure: codes of 0, -5 and 0 give -5.
int AccountRegistry::backupAll() {
    int result = kOk;
    MapReadHold hold(m_mapLock, "Xapian::FTIndex::backupIndex");
    for (auto& entry : m_accountDbMap) {
        const int ret = entry.second->backupIndex();
        if (ret != kOk) result = ret;
    }
    return result;
}

// A null set means all accounts, while an empty one means none.
int AccountRegistry::revertAll(const std::set<std::u16string>* only) {
    int result = kOk;
    MapReadHold hold(m_mapLock, "Xapian::FTIndex::revertIndex");
    for (auto& entry : m_accountDbMap) {
        if (only != nullptr && only->count(entry.first) == 0) continue;
        const int ret = entry.second->revertIndex();
        // Handled apart from other failures because the account can go on with what its index
        // kept. The result stays untouched, and the flag set here makes backupsNeedRenewal return
        // true later.
        if (ret == kErrDatabaseInit) {
            FT_LOG(kLogError,
                   "FTIndex::revertIndex account %s has no usable backup: the task log is replayed onto what "
                   "its index kept; writes older than the last backup may be missing, reIndex the account",
                   wideToAnsi(entry.first).c_str());
            noteIndexNeedsReIndex(m_state.notifyThreadId, entry.first);
            m_unusableBackupFound = true;
        } else if (ret != kOk) {
            result = ret;
        }
    }
    return result;
}

// Hands out ids instead of nodes, so the set stays usable after the hold ends and can be passed to
// revertAll.
std::set<std::u16string> AccountRegistry::damagedIndexes() {
    std::set<std::u16string> damaged;
    MapReadHold hold(m_mapLock, "Xapian::FTIndex::checkIndexes");
    for (auto& entry : m_accountDbMap) {
        if (entry.second->indexNeedsRepair()) damaged.insert(entry.first);
    }
    return damaged;
}

bool AccountRegistry::backupsNeedRenewal() {
    // A revert checked its backup in full already; the others are only opened here.
    if (m_unusableBackupFound) return true;
    MapReadHold hold(m_mapLock, "Xapian::FTIndex::checkBackups");
    for (auto& entry : m_accountDbMap) {
        if (!entry.second->backupNeedsRenewal()) continue;
        FT_LOG(kLogWarning, "FTIndex::checkBackups the backup of %s is unusable, it is made again",
               wideToAnsi(entry.first).c_str());
        // One bad backup settles the answer, so the remaining nodes are not looked at and only
        // this account is logged.
        return true;
    }
    return false;
}

void AccountRegistry::initIndexDbs() {
    MapReadHold hold(m_mapLock, "Xapian::FTIndex::initIndexDb");
    for (auto& entry : m_accountDbMap) {
        const int ret = entry.second->initIndexDb();
        if (ret != kOk) {
            // The account stays: dropping it would drop every write the task log holds for
            // it. Its node is ready without a database; a batch opens it again, and one that
            // still cannot stays in the task log.
            FT_LOG(kLogError, "init :%s db failed, it stays registered without a database && ret = %d",
                   wideToAnsi(entry.first).c_str(), ret);
        }
    }
}

void AccountRegistry::initBackupDbs() {
    MapReadHold hold(m_mapLock, "Xapian::FTIndex::initBackupDb");
    for (auto& entry : m_accountDbMap) openBackupDb(*entry.second);
}

// Clears the backup directory under each data path and leaves the index directory beside it alone.
// The write hold keeps out searches, which may read a backup while a merge or revert is going on.
void AccountRegistry::deleteBackupDirs() {
    MapWriteHold hold(m_mapLock, "Xapian::FTIndex::initDb");
    for (auto& entry : m_accountDbMap) {
        FTUtil::deleteDirectoryFiles(joinPath(entry.second->getDataPath(), kBackupDirName));
    }
}

// Adds up the index directories from disk on each call, without the backups.
int64_t AccountRegistry::indexKiB() {
    int64_t total = 0;
    MapReadHold hold(m_mapLock, "Xapian::FTIndex::backupDue");
    for (auto& entry : m_accountDbMap) {
        total += FTUtil::getDirectorySize(joinPath(entry.second->getDataPath(), kIndexDirName));
    }
    return total;
}

// Paths are not the map's key, so the nodes are scanned one by one. Paths are compared as plain
// strings: two spellings of one directory count as different.
bool AccountRegistry::holds(const std::u16string& accountId, const std::u16string& dataPath) {
    MapReadHold hold(m_mapLock, "Xapian::FTIndex::checkDataFileTask");
    for (const auto& entry : m_accountDbMap) {
        if (entry.first == accountId || entry.second->getDataPath() == dataPath) return true;
    }
    return false;
}

// Returns a copy, so the caller can go through it without the lock while paths are added or
// removed.
std::set<std::u16string> AccountRegistry::dataPaths() {
    AutoCriticalSection guard(&m_dataPathLock);
    return m_dataPathSet;
}

// The node is not in the map yet when it is returned. The caller inserts it and also has to call
// noteRegistered and addDataPath, since neither is done here.
std::unique_ptr<AccountDbNode> AccountRegistry::openNode(const std::u16string& accountId,
                                                         const std::u16string& dataPath, int& ret) {
    auto node = std::make_unique<AccountDbNode>(accountId, dataPath, m_schema, accountOptionsFrom(m_config, m_builders));
    ret = node->init();
    if (ret == kOk) ret = node->initIndexDb();
    if (ret != kOk) {
        // Closes what the steps before the failure may have opened, before the node is deleted on
        // return.
        node->unInit();
        return nullptr;
    }
    // Does not touch ret, so a node without a backup still counts as opened.
    openBackupDb(*node);
    return node;
}

void AccountRegistry::openBackupDb(AccountDbNode& node) {
    // Not an error of the account: a new one has no backup until its first one is made, and
    // until then searches during a merge or a revert find nothing instead of failing.
    const int ret = node.initBackupDb();
    if (ret != kOk) {
        FT_LOG(kLogTrace, "init :%s backup db failed", wideToAnsi(node.getAccountId()).c_str());
    }
}

// The iterator is invalid afterwards, so a loop has to step on before calling this. The path set
// and the admission sets are not changed here; that is left to the caller.
void AccountRegistry::dropNode(AccountMap::iterator entry, const char* uninitLine) {
    FT_LOG(kLogTrace, "%s", uninitLine);
    entry->second->unInit();
    m_accountDbMap.erase(entry);
}

void AccountRegistry::addDataPath(const std::u16string& dataPath) {
    AutoCriticalSection guard(&m_dataPathLock);
    m_dataPathSet.insert(dataPath);
}

// A path that is not in the set is ignored, which lets processRemoveAccount call this for an
// unknown account too.
void AccountRegistry::removeDataPath(const std::u16string& dataPath) {
    AutoCriticalSection guard(&m_dataPathLock);
    m_dataPathSet.erase(dataPath);
}

// A pending add or a registration is looked at before a recorded failure, so an account that
// failed earlier takes writes again as soon as a new add of it is queued.
int AccountRegistry::admissibleCode(const std::u16string& accountId) {
    AutoCriticalSection guard(&m_admitLock);
    if (m_pendingAdds.count(accountId) != 0 || m_registeredIds.count(accountId) != 0) return kOk;
    auto failed = m_failed.find(accountId);
    return failed != m_failed.end() ? failed->second : kErrNoSuchAccount;
}

// A count and not a flag, because one id may be queued several times. After two adds it is 2; the
// first endPendingAdd leaves 1 and the id stays admissible, the second removes the entry.
void AccountRegistry::notePendingAdd(const std::u16string& accountId) {
    AutoCriticalSection guard(&m_admitLock);
    ++m_pendingAdds[accountId];
}

// An id without a count is ignored, so no count drops below zero. A used-up entry has to be erased
// because admissibleCode only tests whether one is present.
void AccountRegistry::endPendingAdd(const std::u16string& accountId) {
    AutoCriticalSection guard(&m_admitLock);
    auto pending = m_pendingAdds.find(accountId);
    if (pending != m_pendingAdds.end() && --pending->second <= 0) m_pendingAdds.erase(pending);
}

// Looks at the recorded failure alone, so unlike admissibleCode it still reports the code while a
// new add of the account is pending.
int AccountRegistry::failedCode(const std::u16string& accountId) {
    AutoCriticalSection guard(&m_admitLock);
    auto failed = m_failed.find(accountId);
    return failed != m_failed.end() ? failed->second : kOk;
}

// May be called with a registry hold in hand, because m_admitLock is a leaf lock: nothing else is
// locked while it is held.
void AccountRegistry::noteRegistered(const std::u16string& accountId, bool registered) {
    AutoCriticalSection guard(&m_admitLock);
    if (registered) {
        m_registeredIds.insert(accountId);
    } else {
        m_registeredIds.erase(accountId);
    }
}

void AccountRegistry::markFailed(const std::u16string& accountId, const std::u16string& dataPath, int code) {
    {
        // Both changes happen under one lock, so admission sees the id either as registered or as
        // failed with its code. The lock is released before the host is told.
        AutoCriticalSection guard(&m_admitLock);
        m_failed[accountId] = code;
        m_registeredIds.erase(accountId);
    }
    FT_LOG(kLogError, "account %s at %s cannot be used (%s): its writes are refused, the other accounts go on",
           wideToAnsi(accountId).c_str(), wideToAnsi(dataPath).c_str(), errorText(code));
    // Going through the signed type keeps a negative code intact: -212 is sign-extended and reads
    // as -212 again when the host casts the value back.
    postHostNotice(m_state.notifyThreadId, QUARNIX_MSG_ACCOUNT_FAILED,
                   static_cast<uintptr_t>(static_cast<intptr_t>(code)), accountId);
}

int AccountRegistry::dropUnusableAccounts() {
    std::list<std::pair<std::u16string, std::u16string>> unusable;
    {
        // Under this hold the accounts are only dropped and collected. Marking them waits until it
        // has ended, as markFailed requires.
        MapWriteHold hold(m_mapLock, "Xapian::FTIndex::dropUnusableAccounts");
        for (auto entry = m_accountDbMap.begin(); entry != m_accountDbMap.end();) {
            // Kept as a copy because dropNode deletes the node before the path is used again.
            const std::u16string dataPath = entry->second->getDataPath();
            // Only a directory that cannot be made at all marks the account: an index that
            // does not open may be a passing fault, which the worker waits out.
            if (FTUtil::makeDirectories(dataPath) == kOk) {
                ++entry;
                continue;
            }
            unusable.emplace_back(entry->first, dataPath);
            // Steps on before the drop: erasing from a std::map invalidates only the iterator of
            // the erased entry, so the loop can go on with the next one.
            auto gone = entry++;
            dropNode(gone, "call uninit from dropUnusableAccounts");
        }
    }
    for (const auto& account : unusable) {
        removeDataPath(account.second);
        markFailed(account.first, account.second, kErrCreatingDirectoryFailed);
    }
    return static_cast<int>(unusable.size());
}
