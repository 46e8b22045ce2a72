#include "engine/engine_worker.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "account/account_db_node.h"
#include "account/database_files.h"
#include "base/error_codes.h"
#include "os/file.h"
#include "os/file_guard.h"
#include "os/ft_util.h"
#include "os/log.h"
#include "os/text_convert.h"
#include "os/path.h"
#include "os/retry_budget.h"
#include "os/thread_priority.h"
#include "os/work_phases.h"

namespace {
constexpr int kPassPauseMs = 500;
// A backup is due once the tasks applied since the last one reach CopyDeltaSize and, for
// indexes of 64 MiB and more, 1/16 of the indexes' size. Below that a backup reads too
// little to matter.
constexpr int64_t kIndexShareOfBackupDelta = 16;
constexpr int64_t kIndexShareFromKiB = 64 * 1024;
constexpr auto kSyncPoll = std::chrono::milliseconds(20);
// After a failed step the worker waits this long before it repairs and tries again,
// doubling up to the bound under a lasting fault.
constexpr int kFaultPauseMinMs = 200;
constexpr int kFaultPauseMaxMs = 5000;
// A batch taken this long after the worker's last progress runs at normal priority.
constexpr auto kMinShareWait = std::chrono::milliseconds(1000);
const char kWorkerThreadName[] = "quarnix-worker";
const char kBuilderThreadName[] = "quarnix-builder";
const char kWriterThreadName[] = "quarnix-writer";
// Present while a backup is being made: a backup it marks may be torn.
constexpr char16_t kBackupLockFileName[] = u"backup.lock";
}  // namespace

EngineWorker::~EngineWorker() {
    stop();
    clearBatch();
}

int EngineWorker::start(const std::u16string& rootPath) {
    m_rootPath = rootPath;
    m_state.workerStarted();
    const FTConfig::Throttle throttle = m_config.getThrottle();
    try {
        m_thread = std::thread([this, throttle] {
            // The worker's file calls follow this engine's settings for the thread's life.
            NOsAbstract::IoPolicyScope io(m_io);
            NOsAbstract::OSSetCurrentThreadName(kWorkerThreadName);
            if (throttle == FTConfig::Throttle::kPause) NOsAbstract::OSLowerCurrentThreadPriority();
            // Wakes waitUntilApplied and reIndexSync, which stop waiting for a worker
            // that is gone.
            m_state.workerEnded(runTask());
        });
    } catch (const std::system_error&) {
        m_state.workerEnded(kErrUnknown);
        return kErrUnknown;
    }
    return kOk;
}

void EngineWorker::stop() {
    m_state.running = false;
    m_queue.wakeAlways();
    if (m_thread.joinable()) m_thread.join();
    // No batch is applied any more, so no job is left for them.
    m_writers.stop();
    m_builders.stop();
}

bool EngineWorker::startBuilders() {
    m_writers.stop();
    m_builders.stop();
    const FTConfig::Throttle throttle = m_config.getThrottle();
    auto atStart = [throttle] {
        if (throttle == FTConfig::Throttle::kPause) NOsAbstract::OSLowerCurrentThreadPriority();
    };
    const int threads = m_config.getIndexThreads();
    if (!m_builders.start(threads - 1, kBuilderThreadName, &m_io, atStart)) return false;
    if (m_writers.start(threads > 1 ? threads : 0, kWriterThreadName, &m_io, atStart)) return true;
    m_builders.stop();
    return false;
}

void EngineWorker::clearBatch() {
    AutoCriticalSection guard(&m_backendListLock);
    m_taskBackendList.clear();
    m_replayList.clear();
    m_replayUncounted = 0;
    m_batchUncounted = 0;
}

size_t EngineWorker::batchTaskCount() {
    AutoCriticalSection guard(&m_backendListLock);
    return m_taskBackendList.size();
}

size_t EngineWorker::replayLogOnlyCount() {
    AutoCriticalSection guard(&m_backendListLock);
    return m_replayList.logOnlyCount();
}

std::u16string EngineWorker::lockFilePath() const { return joinPath(m_rootPath, kBackupLockFileName); }

int EngineWorker::batchSize(const FTTaskList& tasks) {
    int bytes = 0;
    for (const auto& task : tasks) bytes += task->getRecordSize();
    return bytes;
}

void EngineWorker::enterIdlePriority() {
    if (m_config.getThrottle() != FTConfig::Throttle::kIdle) return;
    const EngineTestHooks::WorkerHooks hooks = m_hooks.workerHooks();
    auto useIdle = [&hooks] { return hooks.useIdlePriority ? hooks.useIdlePriority() : NOsAbstract::OSUseIdlePriority(); };
    NOsAbstract::OSIdlePriorityResult result = useIdle();
    // The builders follow now, not at their start: until here the worker, at normal
    // priority, may wait for a document one of them builds.
    std::mutex refusedLock;
    auto follow = [&] {
        const NOsAbstract::OSIdlePriorityResult own = useIdle();
        std::lock_guard<std::mutex> guard(refusedLock);
        if (result.complete()) result = own;
    };
    m_builders.runOnEach(follow);
    m_writers.runOnEach(follow);
    // Containers often withhold these calls; indexing then simply competes as before.
    if (!result.complete()) {
        FT_LOG(kLogWarning,
               "FTIndex::enterIdlePriority idle priority refused (cpu error %d, io error %d), "
               "the worker goes on at normal priority",
               result.cpuError, result.ioError);
    }
}

int EngineWorker::runTask() {
    FT_LOG(kLogTrace, "==> Entered FTIndex::runTask");
    int ret = kOk;
    {
        // Each attempt of recovery, each pass and each repair has a retry budget of its
        // own: a step that a host call waits for (through the registry's hold, a node's
        // state or unInit) ends in a few seconds, and the loops here try again later.
        NOsAbstract::RetryBudgetScope budget;
        ret = processDataFile();
    }
    // Started while this thread is still at normal priority, which the new thread inherits.
    struct HandoffStop {
        PriorityHandoff& handoff;
        ~HandoffStop() { handoff.stop(); }
    } handoffStop{m_handoff};
    if (m_config.getThrottle() == FTConfig::Throttle::kIdle && !m_handoff.start()) {
        FT_LOG(kLogWarning, "FTIndex::runTask no thread for the worker's shared steps; they run on the worker");
    }
    enterIdlePriority();
    m_lastProgress = std::chrono::steady_clock::now();
    // Start-up recovery that failed on a passing fault runs again once it is gone; the
    // waiters keep waiting, as nothing is counted before recovery is done.
    int pause = kFaultPauseMinMs;
    while (ret != kOk && ret != kErrDataFileFormat && m_state.running) {
        m_state.faultCode = ret;
        // A merge waiting for recovery hears of the fault now.
        m_handoff.run([this] {
            m_state.wakeWaiters();
            return kOk;
        });
        FT_LOG(kLogWarning, "FTIndex::runTask start-up recovery failed (%s), trying again in %d ms", errorText(ret),
               pause);
        if (!pauseUnlessStopped(pause)) break;
        pause = std::min(pause * 2, kFaultPauseMaxMs);
        NOsAbstract::RetryBudgetScope budget;
        ret = retryStartupRecovery();
    }
    m_state.faultCode = kOk;
    m_state.noteRecoveryDone();
    if (ret != kOk) {
        FT_LOG(kLogWarning, "FTIndex::runTask is error ret = %d", ret);
        return m_state.running ? ret : kOk;
    }
    while (true) {
        if (!m_state.running) {
            tidyLogAtStop();
            FT_LOG(kLogTrace, "==> Left FTIndex::runTask");
            return kOk;
        }
        bool applied = false;
        Fault kind = Fault::kBatch;
        {
            NOsAbstract::RetryBudgetScope budget;
            // A minimum share: an idle-priority worker that a busy machine kept from its
            // passes for too long runs the next one whole on the normal-priority thread.
            // Each step it hands over costs it a time slice, which may be seconds away.
            const bool starved = std::chrono::steady_clock::now() - m_lastProgress > kMinShareWait;
            ret = starved ? m_handoff.run([&] { return runPass(applied, kind); }) : runPass(applied, kind);
        }
        if (ret != kOk) {
            ret = recoverInPlace(kind, ret);
            if (ret != kOk) return ret;
            continue;
        }
        pauseBetweenPasses(applied);
    }
}

int EngineWorker::runPass(bool& applied, Fault& kind) {
    if (checkDiskSpace() == kErrDiskFull) {
        // Nothing may be written; writes must not wake the worker for nothing either.
        m_queue.setWorkerIdle(false);
        return kOk;
    }
    // A leftover lock file means the backup may be torn: it is made again before any
    // batch, since a batch that failed would be reverted to that backup.
    if (NOsAbstract::OSFileExists(lockFilePath())) {
        kind = Fault::kBackup;
        const int ret = runBackup();
        if (ret != kOk) return ret;
    }
    // Marked idle before the queue is looked at: a write queued after that look then
    // finds the flag set and wakes the pause below.
    m_queue.setWorkerIdle(true);
    kind = Fault::kQueue;
    int ret = m_handoff.run([this] { return getTask(); });
    if (ret != kOk) {
        FT_LOG(kLogError, "getTask is error:%s", errorText(ret));
        return ret;
    }
    int backupSize = 0;
    bool replaying = false;
    const auto now = std::chrono::steady_clock::now();
    if (batchTaskCount() == 0) {
        m_lastProgress = now;
    } else {
        m_queue.setWorkerIdle(false);
        kind = Fault::kBatch;
        // A minimum share: a batch that found the worker without progress for too long
        // (an idle-priority thread on a busy machine) is applied at normal priority.
        if (now - m_lastProgress > kMinShareWait) {
            ret = m_handoff.run([this] { return applyBatch(); });
        } else {
            ret = applyBatch();
        }
        if (ret != kOk) return ret;
        m_lastProgress = std::chrono::steady_clock::now();
        backupSize = m_handoff.run([this] { return m_dataFile.getBackupSize(); });
        applied = true;
        AutoCriticalSection guard(&m_backendListLock);
        replaying = !m_replayList.empty();
    }
    // A replay takes no backup before it is done: each would read every index, and the
    // replayed tasks are safe in the log until then.
    if (!replaying && backupDue(backupSize)) {
        kind = Fault::kBackup;
        return runBackup();
    }
    return kOk;
}

int EngineWorker::runBackup() {
    m_queue.setWorkerIdle(false);
    int ret = kOk;
    {
        NOsAbstract::WorkPhaseTimer timer(NOsAbstract::WorkPhase::kBackup);
        ret = backupIndex();
    }
    if (ret != kOk) {
        FT_LOG(kLogWarning, "FTIndex::runTask backupIndex is error ret = %d", ret);
        return kErrCopyingFileFailed;
    }
    return afterBackup();
}

void EngineWorker::tidyLogAtStop() {
    {
        AutoCriticalSection guard(&m_backendListLock);
        if (!m_taskBackendList.empty() || !m_replayList.empty()) return;
    }
    if (m_state.faultCode != kOk || NOsAbstract::OSFileExists(lockFilePath())) return;
    const int applied = m_handoff.run([this] { return m_dataFile.getBackupSize(); });
    if (applied >= m_config.getCopyDeltaSize() && runBackup() != kOk) return;
    const int ret = m_handoff.run([this] {
        NOsAbstract::WorkPhaseTimer timer(NOsAbstract::WorkPhase::kCompaction);
        return m_dataFile.mergeAtStop();
    });
    if (ret != kOk && ret != kErrMergeThresholdNotMet) FT_LOG(kLogWarning, "FTIndex::runTask merge at stop ret = %d", ret);
}

bool EngineWorker::pauseUnlessStopped(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (m_state.running) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        m_queue.waitForWork(static_cast<int>(left.count()));
    }
    return false;
}

int EngineWorker::recoverInPlace(Fault kind, int code) {
    m_registry.clearNodeTasks();
    int pause = kFaultPauseMinMs;
    int ret = code;
    while (m_state.running) {
        // The log does not read as it was written (a region boundary that no longer fits
        // the file, a record that no longer reads whole): only the start-up rebuild
        // repairs that, so this one fault stays until a restart.
        if (ret == kErrDataFileFormat) {
            m_state.faultCode = kOk;
            FT_LOG(kLogError, "FTIndex::runTask the task log reads back damaged: the worker stops until a restart");
            return ret;
        }
        m_state.faultCode = ret;
        FT_LOG(kLogWarning, "FTIndex::runTask a step failed (%s), repairing in place in %d ms", errorText(ret), pause);
        if (!pauseUnlessStopped(pause)) break;
        pause = std::min(pause * 2, kFaultPauseMaxMs);
        NOsAbstract::RetryBudgetScope budget;
        switch (kind) {
            case Fault::kQueue: ret = kOk; break;  // getTask put the tasks back
            case Fault::kBackup:
                // What was backed up before can go from the log first: on a full disk the
                // backup may need the room that this frees.
                m_handoff.run([this] {
                    compactLogQuietly();
                    return kOk;
                });
                ret = runBackup();
                break;
            case Fault::kBatch: ret = revertAndRequeue(); break;
        }
        if (ret == kOk) {
            FT_LOG(kLogWarning, "FTIndex::runTask repaired in place, going on");
            break;
        }
    }
    m_state.faultCode = kOk;
    m_handoff.run([this] {
        m_state.wakeWaiters();
        return kOk;
    });
    return kOk;
}

int EngineWorker::revertAndRequeue() {
    // A revert needs the nodes closed; each waits for its searches and merge to end.
    m_registry.unInitNodes();
    int ret = m_registry.revertAll();
    if (ret != kOk) {
        // Open again for searches in the meantime; the next attempt closes and reverts again.
        m_registry.initIndexDbs();
        m_registry.initBackupDbs();
        return ret;
    }
    FTTaskList applied;
    ret = m_handoff.run([&] {
        int read = m_dataFile.getBackups(applied);
        if (read == kOk && !applied.empty()) read = m_dataFile.convertBackupToBackend();
        return read;
    });
    if (ret != kOk) {
        m_registry.initIndexDbs();
        m_registry.initBackupDbs();
        return ret;
    }
    for (const auto& task : applied) checkDataFileTask(*task);
    markReplayed(applied);
    {
        AutoCriticalSection guard(&m_backendListLock);
        markReplayed(m_taskBackendList);
        markReplayed(m_replayList.memory());
        // What waits in the log alone was read at start-up, where it was marked the same way.
        // In log order: the applied region, the failed batch, what was left to replay.
        m_replayList.prepend(m_taskBackendList);
        m_replayUncounted += m_batchUncounted;
        m_batchUncounted = 0;
        m_replayUncounted += applied.size();
        m_replayList.prepend(applied);
    }
    m_registry.initIndexDbs();
    m_registry.initBackupDbs();
    return kOk;
}

void EngineWorker::markReplayed(FTTaskList& tasks) {
    for (const auto& task : tasks) markReplayed(*task);
}

void EngineWorker::markReplayed(FTTask& task) {
    if (task.getOperation() != kOpInsert) return;
    TableSchema table;
    if (!m_schema.getTable(task.getTableName(), table) || table.m_primaryKey.empty()) return;
    for (const FTField& field : task.getFields()) {
        if (field.name != table.m_primaryKey) continue;
        static_cast<FTInsertTask&>(task).setReplacedKey(field);
        break;
    }
}

int EngineWorker::afterBackup() {
    return m_handoff.run([this] { return afterBackupSteps(); });
}

int EngineWorker::afterBackupSteps() {
    int ret = kOk;
    {
        NOsAbstract::WorkPhaseTimer timer(NOsAbstract::WorkPhase::kTaskLog);
        ret = m_dataFile.resovleBackup();
    }
    if (ret != kOk) {
        FT_LOG(kLogWarning, "FTIndex::runTask resovleBackup is error ret = %d", ret);
        return ret;
    }
    // The next backup tries again where this compaction fails.
    compactLogQuietly();
    return kOk;
}

void EngineWorker::compactLogQuietly() {
    int ret = kOk;
    {
        NOsAbstract::WorkPhaseTimer timer(NOsAbstract::WorkPhase::kCompaction);
        ret = m_dataFile.merge();
    }
    // A compaction that fails leaves the log as it was (its copy of the live part is only
    // a temporary until renamed in), so the worker goes on: on a nearly full disk the copy
    // may not fit for a long time, and waiting for it would stop every batch.
    if (ret != kOk && ret != kErrMergeThresholdNotMet) FT_LOG(kLogWarning, "FTIndex::runTask merge is error ret = %d", ret);
}

int EngineWorker::distributeBatch() {
    int ret = kOk;
    {
        AutoCriticalSection guard(&m_backendListLock);
        for (const auto& task : m_taskBackendList) {
            if (task->getOperation() == kOpSkip) continue;
            ret = task->process(m_registry);
            // An account that exists already or no more drops only its task; any other
            // failure (an account's directories that could not be made or removed, say)
            // would drop every later write of the account with it, so the batch stays in
            // the task log for the next start.
            if (ret == kErrAccountExists || ret == kErrNoSuchAccount) ret = kOk;
            if (ret != kOk) break;
        }
    }
    if (ret != kOk) {
        FT_LOG(kLogError, "FTIndex::runTask account task error ret = %d", ret);
        m_registry.clearNodeTasks();
    }
    return ret;
}

int EngineWorker::applyBatch() {
    const EngineTestHooks::WorkerHooks hooks = m_hooks.workerHooks();
    if (hooks.batchTaken) hooks.batchTaken(batchTaskCount());
    int ret = distributeBatch();
    if (ret != kOk) return ret;
    ret = m_registry.processNodeTasks();
    if (ret != kOk) {
        FT_LOG(kLogError, "FTIndex::runTask processTasks error ret = %d", ret);
        return ret;
    }
    size_t count = 0;
    size_t counted = 0;
    ret = m_handoff.run([&] {
        AutoCriticalSection guard(&m_backendListLock);
        NOsAbstract::WorkPhaseTimer timer(NOsAbstract::WorkPhase::kTaskLog);
        const int marked = m_dataFile.convertBackendToBackup(batchSize(m_taskBackendList));
        if (marked != kOk) {
            FT_LOG(kLogWarning, "FTIndex::runTask convertBackendToBackup error ret = %d", marked);
            return marked;
        }
        count = m_taskBackendList.size();
        m_taskBackendList.clear();
        counted = count - std::min(count, m_batchUncounted);
        m_batchUncounted = 0;
        return kOk;
    });
    if (ret != kOk) return ret;
    if (hooks.batchApplied) hooks.batchApplied(count);
    m_handoff.run([&] {
        m_state.noteTasksDone(counted);
        return kOk;
    });
    return kOk;
}

void EngineWorker::pauseBetweenPasses(bool applied) {
    if (!m_state.running) return;
    if (applied && m_config.getThrottle() == FTConfig::Throttle::kPause) {
        // Throttled: the full pause after work, cut short only by a stop, so that a stream
        // of writes collects into large batches.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPassPauseMs);
        while (m_state.running) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            m_queue.waitForWork(static_cast<int>(left.count()));
        }
        return;
    }
    if (applied) {
        m_queue.setWorkerIdle(true);
        // A replay goes on at once: its tasks are not in the queue, and nothing else would
        // wake the worker for them.
        {
            AutoCriticalSection guard(&m_backendListLock);
            if (!m_replayList.empty()) return;
        }
        if (m_handoff.run([this] { return static_cast<int>(m_queue.size()); }) != 0) return;
    }
    // A write wakes an idle worker; the pause only bounds how long it waits without one.
    // While the disk is too full the worker is not woken and looks again after the pause.
    const int idleWait = m_hooks.workerHooks().idleWaitMs;
    m_io.phases().setWorkerWaiting(true);
    m_queue.waitForWork(idleWait != 0 && !m_diskPaused ? idleWait : kPassPauseMs);
    m_io.phases().setWorkerWaiting(false);
}

int EngineWorker::getTask() {
    AutoCriticalSection backend(&m_backendListLock);
    if (!m_taskBackendList.empty()) return kOk;
    const int configured = m_config.getBackendTaskSize();
    size_t limit = configured > 0 ? static_cast<size_t>(configured) : 1;
    if (!m_replayList.empty()) {
        // Marked taken in the task log already; the queued tasks wait until it is done.
        const int read = m_replayList.take(m_dataFile, m_taskBackendList, limit, m_config.getQueueMemorySize());
        if (read != kOk) return read;
        m_batchUncounted = std::min(m_replayUncounted, m_taskBackendList.size());
        m_replayUncounted -= m_batchUncounted;
        return kOk;
    }
    // A commit costs more the larger the index: while more than two batches wait (a bulk
    // import), one larger batch pays it for them. Fewer waiting tasks, and a lone write
    // above all, go at once as before.
    const size_t backlog = static_cast<size_t>(std::max(m_config.getBacklogTaskSize(), 1));
    if (backlog > limit && m_queue.size() > 2 * limit) limit = backlog;
    // What waits in the task log alone is read back before the memory part runs out.
    const int read = m_queue.refill(m_dataFile, limit, m_config.getQueueMemorySize());
    if (read != kOk) return read;
    {
        // Only the splice holds the queue: the log's boundary move below may wait for the
        // disk, and admission must not wait for it at the worker's priority.
        AutoCriticalSection waiting(&m_queue.lock());
        m_queue.take(m_taskBackendList, limit);
        if (m_taskBackendList.empty()) return kOk;
    }
    FT_LOG(kLogTrace, "ready to convertIndexToBackend m_taskBackendList.size = %d",
           static_cast<int>(m_taskBackendList.size()));
    int ret = kOk;
    {
        NOsAbstract::WorkPhaseTimer timer(NOsAbstract::WorkPhase::kTaskLog);
        ret = m_dataFile.convertIndexToBackend(batchSize(m_taskBackendList));
    }
    if (ret != kOk) {
        // The log still has them queued: so has the queue, at its front as before.
        AutoCriticalSection waiting(&m_queue.lock());
        m_queue.putBack(m_taskBackendList);
    }
    return ret;
}

int EngineWorker::backupIndex() {
    const std::u16string lockFile = lockFilePath();
    try {
        NOsAbstract::FileGuard created(NOsAbstract::OSCreateFile2W(lockFile));
    } catch (const NOsAbstract::COSException& e) {
        FT_LOG(kLogError, "FTIndex::backupIndex is error = %s", e.description().c_str());
        return kErrFileOperationException;
    }
    // The lock file must be on the disk before the first backup file is torn by the copy,
    // or a power cut could leave a torn backup that nothing marks.
    if (!NOsAbstract::OSSyncDirectory(m_rootPath)) {
        FT_LOG(kLogError, "FTIndex::backupIndex sync of %s failed, error code:%d", wideToAnsi(m_rootPath).c_str(),
               NOsAbstract::OSGetLastError());
        return kErrWritingFileFailed;
    }
    const int result = m_registry.backupAll();
    // A lock file that outlives this (not removed, or brought back by a power cut) only
    // makes the next pass copy again.
    if (result == kOk) NOsAbstract::OSRemoveFile(lockFile);
    return result;
}

bool EngineWorker::backupDue(int appliedBytes) {
    if (appliedBytes < m_config.getCopyDeltaSize()) return false;
    // Each backup reads the whole index to find the blocks that changed. A threshold
    // that grows with the index keeps the total read linear in the final size (not
    // quadratic), at the price of a replay after a crash of at most this share of it.
    const int64_t indexKiB = m_registry.indexKiB();
    return indexKiB < kIndexShareFromKiB || appliedBytes / 1024 >= indexKiB / kIndexShareOfBackupDelta;
}

int EngineWorker::checkDiskSpace() {
    const EngineTestHooks::DiskFreeProbe probe = m_hooks.diskFreeProbe();
    const int64_t limitKiB = m_config.getDiskFreeSize();
    for (const std::u16string& path : m_registry.dataPaths()) {
        const int64_t bytes = probe ? probe(path) : NOsAbstract::OSGetDiskFreeBytes(path);
        const int64_t freeKiB = bytes > 0 ? bytes / 1024 : 0;
        if (freeKiB < limitKiB) {
            if (!m_diskPaused) {
                m_diskPaused = true;
                FT_LOG(kLogWarning,
                       "FTIndex::checkDiskSpace only %lld KiB free on the volume of %s, below %lld KiB: writing paused",
                       static_cast<long long>(freeKiB), wideToAnsi(path).c_str(), static_cast<long long>(limitKiB));
            }
            return kErrDiskFull;
        }
    }
    if (m_diskPaused) {
        m_diskPaused = false;
        FT_LOG(kLogWarning, "FTIndex::checkDiskSpace enough free disk space again: writing resumed");
    }
    return kOk;
}

int EngineWorker::reIndexSync(const std::list<FTAccount>& accounts) {
    FT_LOG(kLogProgress, "call reindex sync,accountList size:%d", static_cast<int>(accounts.size()));
    // Recovery opens the databases of the registry it started with; rebuilding that registry
    // under it would leave the worker waiting for nodes that are gone.
    while (m_state.workerAlive() && !m_state.recoveryDone) {
        // Recovery waiting out a fault would keep the caller waiting as long as it lasts.
        const int fault = m_state.faultCode;
        if (fault != kOk) return fault;
        std::this_thread::sleep_for(kSyncPoll);
    }
    while (true) {
        {
            AutoCriticalSection backend(&m_backendListLock);
            const size_t left = m_taskBackendList.size();
            // A worker that ended after an error never finishes its batch.
            if (left == 0 || !m_state.workerAlive()) {
                AutoCriticalSection waiting(&m_queue.lock());
                FT_LOG(kLogProgress, "reindex sync,m_taskBackendList.size:%d", static_cast<int>(left));
                const size_t dropped =
                    m_queue.clear() + left + m_replayList.size() - m_replayUncounted - m_batchUncounted;
                m_replayList.clear();
                m_replayUncounted = 0;
                m_batchUncounted = 0;
                m_dataFile.clearData();
                m_registry.rebuild(accounts);
                // The nodes that borrowed these tasks are gone, and clearData forgot their records.
                m_taskBackendList.clear();
                m_state.noteTasksDone(dropped);
                break;
            }
            FT_LOG(kLogProgress, "%d tasks left to execute", static_cast<int>(left));
        }
        // A worker that waits out a fault would not finish its batch before the fault is
        // gone: the caller hears why, and nothing is changed.
        const int fault = m_state.faultCode;
        if (fault != kOk) return fault;
        // Outside the lock: the worker needs it to finish the batch.
        std::this_thread::sleep_for(kSyncPoll);
    }
    FT_LOG(kLogProgress, "quit reindex sync");
    return kOk;
}
