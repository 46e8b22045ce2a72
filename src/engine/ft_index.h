// The engine behind QuarnIndex: settings, schema, the task log, the account registry, the
// queue of accepted writes and the background worker that applies them.
//
// Threads: host threads call the write operations, search, merge and getAllAccount at any
// time; one worker thread (started by init, joined by unInit) runs the start-up recovery and
// then applies the queued tasks in batches.
//
// Lock order: m_backendListLock before m_taskListLock. A registry hold (m_mapLock) may be
// taken inside either; nobody waits for a list lock while holding a registry hold, so the
// long holds of batches, searches and merges never block writers.
#ifndef QUARNIX_ENGINE_FT_INDEX_H
#define QUARNIX_ENGINE_FT_INDEX_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/records.h"
#include "config/ft_config.h"
#include "config/schema.h"
#include "os/critical_section.h"
#include "os/event.h"
#include "os/map_lock.h"
#include "os/thread_priority.h"
#include "task/ft_data_file.h"
#include "task/ft_task.h"
#include "task/task_targets.h"

class AccountDbNode;

class FTIndex : public FTTaskEngine {
public:
    // Registers one node per account (not opened); a repeated id keeps the first node.
    explicit FTIndex(const std::list<FTAccount>& accounts);
    // Stops a running engine first, then deletes nodes and tasks.
    ~FTIndex() override;
    FTIndex(const FTIndex&) = delete;
    FTIndex& operator=(const FTIndex&) = delete;

    // Reads DATA/conf, starts the platform layer and the log, reads the schema, opens the
    // task log and starts the worker. 0 or the failing step's code; a failure undoes what
    // was started. A second init on a started engine returns -903.
    int init(const std::u16string& dataPath, uint32_t notifyThreadId);
    // Starts the engine as a reader of a data path that another engine owns (often in
    // another process): reads DATA/conf and searches the registered accounts' indexes,
    // seeing what the owner has committed. It opens no task log, runs no worker, takes no
    // lock and writes no file (log lines go to the console at most). Writes return -1105;
    // addAccount only registers an account for searching. 0 or the failing step's code.
    int initReader(const std::u16string& dataPath);
    bool isReader() const { return m_readOnly.load(); }
    // Stops the worker, drops the in-memory tasks (their records stay in the task log),
    // closes nodes, the task log and the log. Does nothing when init did not succeed.
    void unInit();

    // Front end (caller's thread).
    int search(const std::u16string& accountId, const std::string& tableName, const FTQuery& query, FTHits& hits);
    int merge(const std::u16string& accountId);
    void getAllAccount(std::list<FTAccount>& accounts);

    // Write admission (caller's thread): 0 once the tasks are in the task log.
    int insert(const std::u16string& accountId, const std::string& tableName, const FTDocument& document);
    int insert(const std::u16string& accountId, const std::string& tableName, const std::list<FTDocument>& documents);
    int remove(const std::u16string& accountId, const std::string& tableName, const FTField& field);
    int remove(const std::u16string& accountId, const std::string& tableName, const std::list<FTField>& fields);
    int update(const std::u16string& accountId, const std::string& tableName, const FTField& primaryField,
               const std::list<FTField>& updateFields);
    int update(const std::u16string& accountId, const std::string& tableName,
               const std::list<FTUpdateRecord>& records);
    int addAccount(const std::u16string& accountId, const std::u16string& dataPath);
    int removeAccount(const std::u16string& accountId, const std::u16string& dataPath, bool deleteFlag);
    int reIndex(const std::u16string& accountId);
    // Field check: the table must know the field; the value is cut to MaxFieldSize bytes.
    int checkTableField(FTField& field, const std::string& tableName);

    // Rebuilds the registry from accounts with empty databases (caller's thread); 0.
    int reIndexSync(const std::list<FTAccount>& accounts);

    bool isReady() const { return m_ready.load(); }
    bool isStarted() const { return m_started.load(); }
    // True once every task accepted before the call is applied (or discarded by a
    // rebuild); false on timeout, or when the engine is stopped or its worker has ended.
    bool waitUntilApplied(int timeoutMs);

    // Worker operations.
    static int threadEntry(FTIndex* index);
    int runTask();
    int getTask();
    int processTask(const std::u16string& accountId, FTTask* task) override;
    int processAddAccount(const std::u16string& accountId, const std::u16string& dataPath) override;
    int processRemoveAccount(const std::u16string& accountId, const std::u16string& dataPath,
                             bool deleteFlag) override;
    int processReIndex(const std::u16string& accountId) override;
    int backupIndex();
    // Whether appliedBytes of tasks applied since the last backup call for a new one: at
    // least CopyDeltaSize, and at least a fixed share of the indexes' size.
    bool backupDue(int appliedBytes);
    // 0, or -217 when a registered data path's volume has less than DiskFreeSize KiB free.
    int checkDiskSpace();
    int processSyncReIndexAccounts(const std::list<FTAccount>& accounts);

    // Start-up recovery (worker thread, before its loop).
    int processDataFile();
    int processRecord();
    void checkDataFileTask(FTTask& task);
    int recreateDataFile();
    // Tells the host that part of the task log was set aside (-911, see quarnix.h).
    void noteTaskLogDamaged(const std::u16string& setAsidePath);
    int revertIndex();
    int initDb();
    int initIndexDb();
    // Opens every backup; a missing one is logged, not an error (see openBackupDb).
    void initBackupDb();

    // Observations and hooks for tests.
    using DiskFreeProbe = std::function<int64_t(const std::u16string& path)>;
    // Replaces the free-bytes query of the disk-space check (null restores it).
    void setDiskFreeProbeForTest(DiskFreeProbe probe);
    // Code run on the worker with the number of tasks of a batch: once it is taken (before
    // anything of it is applied) and once it is applied and marked in the task log.
    struct WorkerHooks {
        std::function<void(size_t)> batchTaken;
        std::function<void(size_t)> batchApplied;
        // Stands in for the platform's idle-priority request on the worker thread.
        std::function<NOsAbstract::OSIdlePriorityResult()> useIdlePriority;
    };
    void setWorkerHooksForTest(const WorkerHooks& hooks);
    size_t waitingTaskCount();
    size_t batchTaskCount();
    bool isWorkerAlive() const { return m_workerAlive.load(); }
    int workerExitCode() const { return m_workerExitCode.load(); }
    bool isAccountRegistered(const std::u16string& accountId);
    FTDataFile& dataFileForTest() { return m_dataFile; }
    // The next engine the facade creates is missing, as when its allocation fails.
    static void failNextCreateForTest();
    // Code run by every later search of any engine on the caller's thread before it looks
    // anything up (a test throws from it); null removes it.
    static void setSearchHookForTest(std::function<void()> hook);
    // The facade's factory: null when the engine cannot be created.
    static FTIndex* create(const std::list<FTAccount>& accounts);

    // Log lines of the write admission (defined with the admission).
    struct AdmissionLines;
    struct KeyCheckLines;
    struct FieldCopyLines;

private:
    using AccountMap = std::map<std::u16string, std::unique_ptr<AccountDbNode>>;
    // Builds the tasks of one admission attempt; requires m_taskListLock held. Returns 0 with
    // tasks filled, or a code with tasks empty.
    using TaskBuilder = std::function<int(FTTaskList& tasks)>;

    // The admission loop shared by all writes: n tasks are to be added.
    int admit(size_t n, const AdmissionLines& lines, const TaskBuilder& build);
    // The field known to the table (-551 or -801 otherwise), its value cut to MaxFieldSize.
    int checkField(FTField& field, const std::string& tableName, const FieldRoles& roles);
    // Word rule for a value of a field with those roles; 0 or -211.
    int checkWordRule(const FieldRoles& roles, const FTField& field);
    // The primary key of a delete or update: a field of the table, its key, one word.
    int checkKeyField(FTField& key, const std::string& tableName, const KeyCheckLines& lines);
    // Appends a checked copy of each field to task; 0 or the first failing check's code.
    // fieldCheckFailed, when given, is set for a schema failure (which ends a list insert)
    // as against a word failure (which skips one record).
    int addCheckedFields(FTTask& task, const std::string& tableName, const std::list<FTField>& fields,
                         const FieldCopyLines& lines, bool* fieldCheckFailed);

    // Requires m_taskListLock held: queue after a successful append.
    void queueTasks(FTTaskList& tasks);
    void wakeWorker();
    // Pause between passes (see the worker's comment in the .cpp).
    void pauseBetweenPasses(bool applied);
    int applyBatch();
    WorkerHooks workerHooks();
    // On the worker thread, after start-up recovery: idle CPU and I/O priority when the
    // Throttle mode asks for it. Recovery itself runs at normal priority, as the host's
    // writes wait for it.
    void enterIdlePriority();
    void noteTasksDone(size_t count);
    void noteTasksQueued(size_t count);
    void noteRecoveryDone();

    // Reader engine: a node for searching only. 0 or -213.
    int registerForeignAccount(const std::u16string& accountId, const std::u16string& dataPath);
    // Requires a write hold: logs uninitLine, closes the node's databases and deletes it.
    void dropNode(AccountMap::iterator entry, const char* uninitLine);
    // A node with its index open (and its backup, where there is one); null with ret set
    // to the failing step's code when the index would not open. Requires a write hold.
    std::unique_ptr<AccountDbNode> openNode(const std::u16string& accountId, const std::u16string& dataPath, int& ret);
    // Opens the node's backup; a missing backup is logged, not an error.
    void openBackupDb(AccountDbNode& node);
    void removeDataPath(const std::u16string& dataPath);
    void addDataPath(const std::u16string& dataPath);
    void postIndexDeleted(const std::u16string& dataPath);
    std::u16string lockFilePath() const;
    static int batchSize(const FTTaskList& tasks);
    // The steps of init, in order (the reader mode uses the first, second and fourth), and
    // the one way back from any of them. Each step returns 0 or the code init returns.
    int readSettings(const std::u16string& dataPath);
    int startPlatform();                                  // -25 or -26
    int startLog(const std::u16string& dataPath);         // the owner's log file
    int initSchema(const std::u16string& confFolder);
    int openStores(const std::u16string& dataPath);       // task log and nodes
    int startWorker();
    // Undoes what the steps started and returns code (-27 in place of -26 when the
    // platform layer would not stop either).
    int rollBackInit(int code);
    bool stopPlatform();

    std::u16string m_rootPath;
    CriticalSection m_dataPathLock;
    std::set<std::u16string> m_dataPathSet;  // guarded by m_dataPathLock
    AccountMap m_accountDbMap;               // guarded by m_mapLock holds
    AccountMapLock m_mapLock;
    Schema m_schema;
    FTConfig m_ftConfig;
    FTDataFile m_dataFile;
    CriticalSection m_taskListLock;
    FTTaskList m_taskList;  // guarded by m_taskListLock
    CriticalSection m_backendListLock;
    FTTaskList m_taskBackendList;  // guarded by m_backendListLock
    // What a start after a crash replays: taken in the task log already, and handed to
    // m_taskBackendList one batch at a time, so that memory stays bounded by the batch
    // size however much there is to replay. Guarded by m_backendListLock.
    FTTaskList m_replayList;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    uint32_t m_notifyThreadId = 0xFFFFFFFFu;

    std::atomic<bool> m_started{false};  // init succeeded and unInit has not run
    std::atomic<bool> m_readOnly{false};  // started by initReader
    // Set by unInit: nothing will admit a write any more, so writers stop waiting.
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_initFailed{false};  // the last init failed; no worker runs
    std::atomic<bool> m_workerAlive{false};
    std::atomic<bool> m_recoveryDone{false};
    std::atomic<int> m_workerExitCode{0};
    // Set while the worker's last pass found nothing to do, so that a write wakes it.
    std::atomic<bool> m_workerIdle{false};
    NOsAbstract::OSEvent m_wakeUp;
    bool m_diskPaused = false;  // worker thread only

    // Counts of tasks put into the pipeline and of tasks that left it (applied or dropped).
    // Tasks move in order, so "done >= queued at some moment" means all of those are done.
    std::mutex m_progressMutex;
    std::condition_variable m_progressCond;
    uint64_t m_queuedCount = 0;  // guarded by m_progressMutex
    uint64_t m_doneCount = 0;    // guarded by m_progressMutex

    std::mutex m_hookMutex;
    DiskFreeProbe m_diskFreeProbe;                   // guarded by m_hookMutex
    WorkerHooks m_workerHooks;                       // guarded by m_hookMutex

    // What init started, so that unInit and a failed init stop exactly that.
    bool m_osInitialized = false;
    bool m_osAttached = false;
    bool m_logStarted = false;
};

#endif
