// The background worker of one engine: start-up recovery from the task log, then passes
// that take a batch from the queue, hand each task to its account, let every node apply
// its share, mark the batch applied in the task log and back up once enough is applied.
//
// Threads: the worker thread runs everything here but reIndexSync and the counts, which
// host threads call. Lock order: m_backendListLock (the batch) before the queue's lock;
// the task log's own lock and registry holds inside either.
#ifndef QUARNIX_ENGINE_ENGINE_WORKER_H
#define QUARNIX_ENGINE_ENGINE_WORKER_H

#include <list>
#include <string>
#include <thread>

#include "config/ft_config.h"
#include "engine/account_registry.h"
#include "engine/engine_state.h"
#include "engine/engine_test_hooks.h"
#include "engine/task_queue.h"
#include "os/critical_section.h"
#include "os/io_policy.h"
#include "os/work_pool.h"
#include "task/ft_data_file.h"
#include "task/ft_task.h"

class EngineWorker {
public:
    EngineWorker(const FTConfig& config, FTDataFile& dataFile, AccountRegistry& registry, TaskQueue& queue,
                 EngineState& state, const EngineTestHooks& hooks, NOsAbstract::IoPolicy& io,
                 NOsAbstract::WorkPool& builders, NOsAbstract::WorkPool& writers)
        : m_config(config), m_dataFile(dataFile), m_registry(registry), m_queue(queue), m_state(state),
          m_hooks(hooks), m_io(io), m_builders(builders), m_writers(writers) {}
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

    // Rebuilds the registry from accounts with empty databases (caller's thread); 0.
    int reIndexSync(const std::list<FTAccount>& accounts);
    size_t batchTaskCount();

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

private:
    int applyBatch();
    // Hands the batch's tasks to their nodes (account tasks are carried out here).
    int distributeBatch();
    // After an applied backup: the log drops the backed-up tasks and is compacted.
    int afterBackup();
    // Pause between passes (see the comment in the .cpp).
    void pauseBetweenPasses(bool applied);
    // On the worker thread, after start-up recovery: idle CPU and I/O priority for it and
    // the builders when the Throttle mode asks for it; one log line if any is refused. Recovery itself runs at normal priority, as the host's
    // writes wait for it.
    void enterIdlePriority();
    std::u16string lockFilePath() const;
    static int batchSize(const FTTaskList& tasks);

    const FTConfig& m_config;
    FTDataFile& m_dataFile;
    AccountRegistry& m_registry;
    TaskQueue& m_queue;
    EngineState& m_state;
    const EngineTestHooks& m_hooks;
    NOsAbstract::IoPolicy& m_io;
    NOsAbstract::WorkPool& m_builders;
    NOsAbstract::WorkPool& m_writers;
    std::u16string m_rootPath;  // set by start before the thread runs
    std::thread m_thread;
    CriticalSection m_backendListLock;
    FTTaskList m_taskBackendList;  // guarded by m_backendListLock
    // What a start after a crash replays: taken in the task log already, and handed to
    // m_taskBackendList one batch at a time, so that memory stays bounded by the batch
    // size however much there is to replay. Guarded by m_backendListLock.
    FTTaskList m_replayList;
    bool m_diskPaused = false;  // worker thread only
};

#endif
