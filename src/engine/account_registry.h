// The accounts of one engine: the map of account ids to their database nodes, the data
// paths they live under, and the account tasks the worker carries out on them (the task
// side's engine interface). Nodes leave the map only through dropNode, which closes their
// databases.
//
// Threads: host threads search, merge and list; the worker changes the map. Every access
// takes a registry hold (m_mapLock): reads share it, changes need it alone. A hold may be
// taken inside the batch and queue locks; nobody waits for those while holding one.
// m_dataPathLock is a leaf lock.
#ifndef QUARNIX_ENGINE_ACCOUNT_REGISTRY_H
#define QUARNIX_ENGINE_ACCOUNT_REGISTRY_H

#include <cstdint>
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
    void unInitNodes();
    void clear();
    // Reader engine: a node for searching only. 0 or -213.
    int registerForeignAccount(const std::u16string& accountId, const std::u16string& dataPath);

    // Caller's thread.
    int search(const std::u16string& accountId, const std::string& tableName, const FTQuery& query, FTHits& hits);
    int merge(const std::u16string& accountId);
    void getAllAccount(std::list<FTAccount>& accounts);
    bool isAccountRegistered(const std::u16string& accountId);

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
    int revertAll();      // the same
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

    Schema& m_schema;
    const FTConfig& m_config;
    const EngineState& m_state;
    NOsAbstract::WorkPool* const m_builders;
    NOsAbstract::WorkPool* const m_writers;
    AccountMap m_accountDbMap;  // guarded by m_mapLock holds
    AccountMapLock m_mapLock;
    CriticalSection m_dataPathLock;
    std::set<std::u16string> m_dataPathSet;  // guarded by m_dataPathLock
};

#endif
