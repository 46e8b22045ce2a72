// The background worker of one engine: start-up recovery from the task log, then passes
// that take a batch from the queue, hand each task to its account, let every node apply
// its share, mark the batch applied in the task log and back up once enough is applied.
//
// Threads: the worker thread runs everything here but reIndexSync and the counts, which
// host threads call. Lock order: m_backendListLock (the batch) before the queue's lock;
// the task log's own lock and registry holds inside either.
#ifndef QUARNIX_ENGINE_ENGINE_WORKER_H
#define QUARNIX_ENGINE_ENGINE_WORKER_H

#include <chrono>
#include <list>
#include <set>
#include <string>
#include <thread>

#include "config/ft_config.h"
#include "config/schema.h"
#include "engine/account_registry.h"
#include "engine/engine_state.h"
#include "engine/engine_test_hooks.h"
#include "engine/priority_handoff.h"
#include "engine/replay_list.h"
#include "engine/task_queue.h"
#include "os/critical_section.h"
#include "os/io_policy.h"
#include "os/work_pool.h"
#include "task/ft_data_file.h"
#include "task/ft_task.h"

class EngineWorker {
public:
    EngineWorker(const FTConfig& config, const Schema& schema, FTDataFile& dataFile, AccountRegistry& registry,
                 TaskQueue& queue, EngineState& state, const EngineTestHooks& hooks, NOsAbstract::IoPolicy& io,
                 NOsAbstract::WorkPool& builders, NOsAbstract::WorkPool& writers)
        : m_config(config), m_schema(schema), m_dataFile(dataFile), m_registry(registry), m_queue(queue),
          m_state(state), m_hooks(hooks), m_io(io), m_handoff(io), m_builders(builders), m_writers(writers) {}
    ~EngineWorker();
    EngineWorker(const EngineWorker&) = delete;
    EngineWorker& operator=(const EngineWorker&) = delete;

    // Starts the thread on the data path rootPath; 0 or -1.
    int start(const std::u16string& rootPath);
    bool joinable() const { return m_thread.joinable(); }
    // Starts the IndexThreads - 1 threads that build documents beside the writers and the
    // IndexThreads writers of several accounts' batches (none for 1: the worker writes),
    // bound to the engine's IoPolicy and at the worker's priority (they go idle with it,
    // after recovery). False when one would not start.
    bool startBuilders();
    // Asks the thread to stop after its pass and waits for it, then for the builders.
    void stop();
    // Drops the batch and what recovery left to replay (their records stay in the log).
    void clearBatch();

    // Rebuilds the registry from accounts with empty databases (caller's thread); 0, or the
    // code of a fault the worker is waiting out (nothing changed then).
    int reIndexSync(const std::list<FTAccount>& accounts);
    size_t batchTaskCount();
    // Tasks left to replay whose only copy is in the task log.
    size_t replayLogOnlyCount();

    // The worker's loop; its exit code.
    int runTask();
    int getTask();
    int backupIndex();
    // Whether appliedBytes of tasks applied since the last backup call for a new one: at
    // least CopyDeltaSize, and at least a fixed share of the indexes' size.
    bool backupDue(int appliedBytes);
    // 0, or -217 when a registered data path's volume has less than DiskFreeSize KiB free.
    int checkDiskSpace();

    // Start-up recovery (worker thread, before its loop).
    int processDataFile();
    int processRecord();
    void checkDataFileTask(FTTask& task);
    int recreateDataFile();
    int revertIndex();
    int initDb();
    // No batch was cut short, but the indexes of damaged are unusable: each is reverted to
    // its backup and the applied tasks of those accounts alone are replayed.
    int repairDamagedIndexes(const std::set<std::u16string>& damaged);
    // After recovery's reverts: when a backup does not open beside an index that does, the
    // backup lock file is left, so that the backups are made again at once (initDb) or on
    // the first pass, and no later revert has to do without one.
    void renewUnusableBackups();

    // What a failed step leaves to repair before the loop goes on.
    enum class Fault {
        kBatch,   // a batch failed: indexes may hold part of it, so revert and replay
        kBackup,  // a backup or the log's bookkeeping after it failed: the index is whole
        kQueue,   // taking tasks from the queue failed: nothing was applied
    };
    // Waits out the fault with code by itself (pauses that grow to a bound, cut short by a
    // stop) and repairs what kind leaves. kOk once the loop may go on (or the engine
    // stops); the code when only a restart can repair it (the log reads back damaged).
    int recoverInPlace(Fault kind, int code);
    // Reverts every index to its backup and queues the applied region before the batch
    // for replay. kOk, or the failing step's code (nothing is queued then).
    int revertAndRequeue();
    // Start-up recovery again after it failed: what it queued is dropped (its records are
    // in the log) and it runs anew.
    int retryStartupRecovery();

private:
    int applyBatch();
    // One pass of the loop: a batch and, when due, a backup. applied tells whether a batch ran.
    int runPass(bool& applied, Fault& kind);
    int runBackup();
    // At a clean stop: applied tasks of CopyDeltaSize or more (their backup was put off
    // for a large index) are backed up now, and a done region is compacted away, so that
    // the next start reads and checks only what still counts.
    void tidyLogAtStop();
    // Waits ms unless the engine stops first; false on a stop.
    bool pauseUnlessStopped(int ms);
    // Replayed inserts replace a record with their primary key (a replay may start from an
    // index that holds some of them already).
    void markReplayed(FTTaskList& tasks);
    void markReplayed(FTTask& task);
    // Fills the replay list from the taken region (count records), each task given fixup.
    int loadReplay(size_t count, ReplayList::Fixup fixup);
    // Hands the batch's tasks to their nodes (account tasks are carried out here).
    int distributeBatch();
    // After an applied backup: the log drops the backed-up tasks and is compacted (at
    // normal priority, see m_handoff).
    int afterBackup();
    int afterBackupSteps();
    // Drops what the task log holds backed up, where that is due; a failure is logged only.
    // Runs where the log's other steps run (the normal-priority thread under Throttle=idle).
    void compactLogQuietly();
    // Pause between passes (see the comment in the .cpp).
    void pauseBetweenPasses(bool applied);
    // On the worker thread, after start-up recovery: idle CPU and I/O priority for it and
    // the builders when the Throttle mode asks for it; one log line if any is refused. Recovery itself runs at normal priority, as the host's
    // writes wait for it.
    void enterIdlePriority();
    std::u16string lockFilePath() const;
    static int batchSize(const FTTaskList& tasks);

    const FTConfig& m_config;
    const Schema& m_schema;
    FTDataFile& m_dataFile;
    AccountRegistry& m_registry;
    TaskQueue& m_queue;
    EngineState& m_state;
    const EngineTestHooks& m_hooks;
    NOsAbstract::IoPolicy& m_io;
    // Under Throttle=idle: runs the steps that take locks of the host's calls, and late
    // batches, at normal priority (see priority_handoff.h). Worker thread only.
    PriorityHandoff m_handoff;
    // Written by the passes: on the worker, or on the steps thread while the worker waits.
    std::chrono::steady_clock::time_point m_lastProgress;
    NOsAbstract::WorkPool& m_builders;
    NOsAbstract::WorkPool& m_writers;
    std::u16string m_rootPath;  // set by start before the thread runs
    std::thread m_thread;
    CriticalSection m_backendListLock;
    FTTaskList m_taskBackendList;  // guarded by m_backendListLock
    // What a start after a crash replays: taken in the task log already, and handed to
    // m_taskBackendList one batch at a time. Only QueueMemorySize of it is held in memory
    // (replay_list.h). Guarded by m_backendListLock.
    ReplayList m_replayList;
    // The first tasks of m_replayList, and of the batch, that were counted done once
    // already (an in-place replay of applied tasks): they are not counted again. Guarded
    // by m_backendListLock.
    size_t m_replayUncounted = 0;
    size_t m_batchUncounted = 0;
    bool m_diskPaused = false;  // worker thread only
};

#endif
