// The accounts of one engine: the map of account ids to their database nodes, the data
// paths they live under, and the account tasks the worker carries out on them (the task
// side's engine interface). Nodes leave the map only through dropNode, which closes their
// databases.
//
// Threads: host threads search, merge and list; the worker changes the map. Every access
// takes a registry hold (m_mapLock): reads share it, changes need it alone. A hold may be
// taken inside the batch and queue locks; nobody waits for those while holding one.
// m_dataPathLock and m_admitLock are leaf locks.
//
// An account whose directory or index cannot be made is marked failed: it leaves the map
// (so that no batch, revert or backup of the others stops on it), admission refuses its
// writes with the failure's code, and the host is told once (QUARNIX_MSG_ACCOUNT_FAILED).
// A later addAccount of the id tries again.
#ifndef QUARNIX_ENGINE_ACCOUNT_REGISTRY_H
#define QUARNIX_ENGINE_ACCOUNT_REGISTRY_H

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/records.h"
#include "config/ft_config.h"
#include "config/schema.h"
#include "engine/engine_state.h"
#include "os/critical_section.h"
#include "os/map_lock.h"
#include "task/task_targets.h"

class AccountDbNode;
struct AccountOptions;
class FTTask;

namespace NOsAbstract {
class WorkPool;
}  // namespace NOsAbstract

class AccountRegistry : public FTTaskEngine {
public:
    // Registers one node per account (not opened); a repeated id keeps the first node.
    // schema and config are the engine's, read at init before any node opens; builders,
    // the engine's threads that build documents beside the writers, started before initNodes;
    // writers, the threads on which the batches of several accounts apply side by side.
    AccountRegistry(const std::list<FTAccount>& accounts, Schema& schema, const FTConfig& config,
                    const EngineState& state, NOsAbstract::WorkPool* builders = nullptr,
                    NOsAbstract::WorkPool* writers = nullptr);
    ~AccountRegistry() override;
    AccountRegistry(const AccountRegistry&) = delete;
    AccountRegistry& operator=(const AccountRegistry&) = delete;

    // Start-up and shut-down of every node (no database opened yet / all closed).
    void initNodes();
    void initForeignNodes();
    // stampBeforeMs: the engine stops cleanly, every index was checked at its start and
    // written since by its own commits until then (ms since 1970); each index that nothing
    // changed later is recorded as checked (account/check_stamp.h), so that the next start
    // needs no full read of it. 0: none is.
    void unInitNodes(uint64_t stampBeforeMs = 0);
    void clear();
    // Reader engine: a node for searching only. 0 or -213.
    int registerForeignAccount(const std::u16string& accountId, const std::u16string& dataPath);

    // Caller's thread.
    int search(const std::u16string& accountId, const std::string& tableName, const FTQuery& query, FTHits& hits);
    // giveUp: see AccountDbNode::merge.
    int merge(const std::u16string& accountId, const std::function<bool()>& giveUp = {});
    void getAllAccount(std::list<FTAccount>& accounts);
    bool isAccountRegistered(const std::u16string& accountId);

    // Admission (caller's thread, under the queue's lock): 0 when a write to the account
    // may be queued (registered, or an addAccount of it is queued); the failed account's
    // code; -212 else. Reads only leaf-locked sets, never waits for the worker.
    int admissibleCode(const std::u16string& accountId);
    // An addAccount of the id was queued; the worker's processAddAccount ends it.
    void notePendingAdd(const std::u16string& accountId);
    // The code an account was marked failed with, 0 when it is not.
    int failedCode(const std::u16string& accountId);
    // Start-up, before recovery: every account whose data directory cannot be made is
    // marked failed and dropped from the map. The number marked.
    int dropUnusableAccounts();

    // Worker: the account tasks.
    int processTask(const std::u16string& accountId, FTTask* task) override;
    int processAddAccount(const std::u16string& accountId, const std::u16string& dataPath) override;
    int processRemoveAccount(const std::u16string& accountId, const std::u16string& dataPath,
                             bool deleteFlag) override;
    int processReIndex(const std::u16string& accountId) override;
    // Drops every node and builds the registry from accounts with empty databases; the
    // last failing open's code, 0 when all opened.
    int rebuild(const std::list<FTAccount>& accounts);

    // Worker: every node at once.
    // Every node's share of the batch: one account alone on the calling thread, several side
    // by side on the writers (one writer per node). The first failure in the accounts'
    // order is the result; one after the other stops there, side by side the others still
    // commit theirs (the batch stays in the task log either way); every node lets go.
    int processNodeTasks();
    void clearNodeTasks();
    int backupAll();      // the last failing node's code
    // The last failing node's code. A node whose backup is unusable keeps its index (or
    // starts empty) and does not fail: the host is told to re-index it. only: those
    // accounts alone, when given.
    int revertAll(const std::set<std::u16string>* only = nullptr);
    // The accounts whose index must be reverted before it is opened (indexNeedsRepair).
    std::set<std::u16string> damagedIndexes();
    // Whether some account's backup does not open while its index does, or a revert
    // found one unusable.
    bool backupsNeedRenewal();
    void initIndexDbs();  // a node that fails stays registered without a database
    void initBackupDbs();
    void deleteBackupDirs();
    int64_t indexKiB();
    // Whether a node has that id or lives at dataPath.
    bool holds(const std::u16string& accountId, const std::u16string& dataPath);
    std::set<std::u16string> dataPaths();

private:
    using AccountMap = std::map<std::u16string, std::unique_ptr<AccountDbNode>>;

    // Requires a write hold: logs uninitLine, closes the node's databases and deletes it.
    void dropNode(AccountMap::iterator entry, const char* uninitLine);
    // A node with its index open (and its backup, where there is one); null with ret set
    // to the failing step's code when the index would not open. Requires a write hold.
    // Replaces every node by one built with options, and lets it be searched.
    void initNodesWith(const AccountOptions& options, const char* where);
    // Requires a read hold and writers. Each node's processTasks on a writer; waits for all.
    int processSideBySide(const std::vector<AccountDbNode*>& nodes);
    std::unique_ptr<AccountDbNode> openNode(const std::u16string& accountId, const std::u16string& dataPath, int& ret);
    // Opens the node's backup; a missing backup is logged, not an error.
    void openBackupDb(AccountDbNode& node);
    void addDataPath(const std::u16string& dataPath);
    void removeDataPath(const std::u16string& dataPath);
    void postIndexDeleted(const std::u16string& dataPath);
    // Remembers the failure, tells the host and logs it; requires no registry hold.
    void markFailed(const std::u16string& accountId, const std::u16string& dataPath, int code);
    void noteRegistered(const std::u16string& accountId, bool registered);
    void endPendingAdd(const std::u16string& accountId);

    Schema& m_schema;
    const FTConfig& m_config;
    const EngineState& m_state;
    NOsAbstract::WorkPool* const m_builders;
    NOsAbstract::WorkPool* const m_writers;
    AccountMap m_accountDbMap;  // guarded by m_mapLock holds
    AccountMapLock m_mapLock;
    CriticalSection m_dataPathLock;
    std::set<std::u16string> m_dataPathSet;  // guarded by m_dataPathLock
    // What admission checks, apart from the map so that it never waits for a registry
    // hold that an idle-priority worker may keep while it opens a database.
    CriticalSection m_admitLock;
    std::set<std::u16string> m_registeredIds;     // guarded by m_admitLock
    std::map<std::u16string, int> m_pendingAdds;  // queued addAccounts per id; m_admitLock
    std::map<std::u16string, int> m_failed;       // failure code per id; m_admitLock
    bool m_unusableBackupFound = false;      // a revert met one; worker thread only
};

#endif
