// The engine behind QuarnIndex. FTIndex starts and stops the parts and passes each call
// to the part that answers it:
//   AccountRegistry  the accounts' database nodes and the account tasks
//   Admission        the checks of every write and its append to the task log and queue
//   EngineWorker     the background thread: start-up recovery, then the batches
// The parts share the settings (FTConfig, read at init before anything starts), the
// schema, the task log, the queue between admission and worker, and the run state.
//
// Threads: host threads call the write operations, search, merge and getAllAccount at any
// time; one worker thread (started by init, joined by unInit) runs the recovery and the
// batches. Every host call binds the engine's IoPolicy to its thread, so the file layer
// follows this engine's Throttle setting and no other's.
//
// Lock order: the worker's batch lock before the queue's lock; the task log's own lock
// inside either; a registry hold may be taken inside any of them, and nobody waits for a
// list lock while holding a registry hold, so the long holds of batches, searches and
// merges never block writers.
#ifndef QUARNIX_ENGINE_FT_INDEX_H
#define QUARNIX_ENGINE_FT_INDEX_H

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "base/records.h"
#include "config/ft_config.h"
#include "config/schema.h"
#include "engine/account_registry.h"
#include "engine/admission.h"
#include "engine/engine_options.h"
#include "engine/engine_state.h"
#include "engine/engine_test_hooks.h"
#include "engine/engine_worker.h"
#include "engine/task_queue.h"
#include "os/io_policy.h"
#include "os/work_pool.h"
#include "task/ft_data_file.h"

class FTIndex {
public:
    using WorkerHooks = EngineTestHooks::WorkerHooks;

    // Registers one node per account (not opened); a repeated id keeps the first node.
    explicit FTIndex(const std::list<FTAccount>& accounts, EngineOptions options = EngineOptions());
    // Stops a running engine first, then deletes nodes and tasks.
    ~FTIndex();
    FTIndex(const FTIndex&) = delete;
    FTIndex& operator=(const FTIndex&) = delete;

    // Reads DATA/conf, starts the platform layer and the log, reads the schema, opens the
    // task log and starts the worker. 0 or the failing step's code; a failure undoes what
    // was started. A second init on a started engine returns -903.
    int init(const std::u16string& dataPath, uint32_t notifyThreadId);
    // Starts the engine as a reader of a data path that another engine owns (often in
    // another process): reads DATA/conf and searches the registered accounts' indexes,
    // seeing what the owner has committed. It opens no task log, runs no worker, takes no
    // lock, writes no file (log lines go to the console at most) and never throttles.
    // Writes return -1105; addAccount only registers an account for searching.
    int initReader(const std::u16string& dataPath);
    bool isReader() const { return m_state.readOnly.load(); }
    // Stops the worker, drops the in-memory tasks (their records stay in the task log),
    // closes nodes, the task log and the log. Does nothing when init did not succeed.
    void unInit();

    // Front end (caller's thread).
    int search(const std::u16string& accountId, const std::string& tableName, const FTQuery& query, FTHits& hits);
    // After the worker has ended on an error, its code.
    int merge(const std::u16string& accountId);
    void getAllAccount(std::list<FTAccount>& accounts);

    // Write admission (caller's thread): 0 once the tasks are in the task log. After the
    // worker has ended on an error, every write returns its code at once.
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

    // Rebuilds the registry from accounts with empty databases (caller's thread); 0, or the
    // code of a fault the worker is waiting out (nothing changed then).
    int reIndexSync(const std::list<FTAccount>& accounts);

    bool isReady() const { return m_state.ready.load(); }
    bool isStarted() const { return m_state.started.load(); }
    // True once every task accepted before the call is applied (or discarded by a
    // rebuild); false on timeout, or when the engine is stopped or its worker has ended.
    bool waitUntilApplied(int timeoutMs);

    // Observations for tests.
    size_t waitingTaskCount() { return m_queue.size(); }
    // Of those, the tasks whose only copy is in the task log (beyond QueueMemorySize).
    size_t logOnlyTaskCount() { return m_queue.logOnlyCount(); }
    size_t batchTaskCount() { return m_worker.batchTaskCount(); }
    // Tasks a start after a crash has left to replay whose only copy is in the task log.
    size_t replayLogOnlyTaskCount() { return m_worker.replayLogOnlyCount(); }
    bool isWorkerAlive() const { return m_state.workerAlive(); }
    int workerExitCode() const { return m_state.workerExitCode(); }
    // Nonzero while the worker waits out a fault in place (its code).
    int faultCode() const { return m_state.faultCode.load(); }
    bool isAccountRegistered(const std::u16string& accountId) { return m_registry.isAccountRegistered(accountId); }
    FTDataFile& dataFileForTest() { return m_dataFile; }
    // The file layer's settings of this engine (its throttling pauses are counted there).
    const NOsAbstract::IoPolicy& ioPolicy() const { return m_io; }
    // The facade's factory: null when the engine cannot be created.
    static FTIndex* create(const std::list<FTAccount>& accounts);

private:
    // The steps of init, in order (the reader mode uses the first, second and fourth), and
    // the one way back from any of them. Each step returns 0 or the code init returns.
    int readSettings(const std::u16string& dataPath);
    int startPlatform();                                  // -25 or -26
    int startLog(const std::u16string& dataPath);         // the owner's log file
    int initSchema(const std::u16string& confFolder);
    int openStores(const std::u16string& dataPath);       // task log and nodes
    // Undoes what the steps started and returns code (-27 in place of -26 when the
    // platform layer would not stop either).
    int rollBackInit(int code);
    bool stopPlatform();

    // Declared in the order they are built: each part gets the ones above it.
    std::shared_ptr<EngineTestHooks> m_hooks;
    NOsAbstract::IoPolicy m_io;
    // Threads building documents beside the writers, and the writers that apply several
    // accounts' batches side by side; the worker starts and stops both.
    NOsAbstract::WorkPool m_builders;
    NOsAbstract::WorkPool m_writers;
    EngineState m_state;
    FTConfig m_ftConfig;
    Schema m_schema;
    FTDataFile m_dataFile;
    TaskQueue m_queue;
    AccountRegistry m_registry;
    Admission m_admission;
    EngineWorker m_worker;
    std::u16string m_rootPath;

    // What init started, so that unInit and a failed init stop exactly that.
    bool m_osInitialized = false;
    bool m_osAttached = false;
    bool m_logStarted = false;
};

#endif
