// The worker's start-up recovery: rebuilds the queues from the task log, reverts the
// indexes to their backups when the previous run stopped inside a batch, finishes an
// interrupted backup and opens every account's databases.
#include "base/error_codes.h"
#include "engine/engine_worker.h"
#include "engine/held_writes.h"
#include "engine/host_notice.h"
#include "os/file.h"
#include "os/file_guard.h"
#include "os/log.h"
#include "os/text_convert.h"

int EngineWorker::processDataFile() {
    // Before any revert: one account whose directory cannot be made must not stop the
    // recovery of the others.
    m_registry.dropUnusableAccounts();
    int ret = processRecord();
    if (ret != kOk) {
        FT_LOG(kLogWarning, "FTIndex::processDataFile processRecord is error ret = %d", ret);
        m_state.ready = true;
        initDb();
        return ret;
    }

    // The regions are counted by their records' frames only: what is replayed is read
    // back from the log a piece at a time (replay_list.h), however large an import it was.
    size_t backends = 0;
    ret = m_dataFile.countTaken(backends);
    if (ret == kErrDataFileFormat) ret = recreateDataFile();
    if (ret != kOk) {
        FT_LOG(kLogWarning, "FTIndex::processDataFile getBackends is error ret = %d", ret);
        m_state.ready = true;
        initDb();
        return ret;
    }
    if (backends == 0) {
        const std::set<std::u16string> damaged = m_registry.damagedIndexes();
        if (!damaged.empty()) return repairDamagedIndexes(damaged);
        m_state.ready = true;
        renewUnusableBackups();
        return initDb();
    }

    FT_LOG(kLogProgress, "FTIndex::processDataFile backend list is not empty,need revert index, backend list size:%d",
           static_cast<int>(backends));
    m_registry.initBackupDbs();
    size_t backups = 0;
    ret = m_dataFile.countApplied(backups);
    if (ret == kErrDataFileFormat) {
        // The interrupted batch went with the old log: applied again it could never be
        // marked applied in the new one, so it is dropped like the rest of that log.
        backends = 0;
        ret = recreateDataFile();
    }
    m_state.ready = true;
    if (ret != kOk) return ret;
    ret = revertIndex();
    if (ret != kOk) return ret;
    // The reverted indexes come from a complete backup, so a lock file left beside them
    // no longer marks anything unfinished.
    NOsAbstract::OSRemoveFile(lockFilePath());
    int result = kOk;
    if (backups > 0) result = m_dataFile.convertBackupToBackend();
    m_registry.initIndexDbs();
    renewUnusableBackups();
    // A failed move leaves nothing to replay from: the recovery runs again (or the worker ends).
    if (result != kOk) return result;
    // Replayed onto the backup, which may hold some of them when the log's applied
    // boundary was lost: an insert then replaces its record instead of adding one.
    return loadReplay(backups + backends, [this](FTTask& task) {
        checkDataFileTask(task);
        markReplayed(task);
    });
}

int EngineWorker::loadReplay(size_t count, ReplayList::Fixup fixup) {
    if (count == 0) return kOk;
    AutoCriticalSection guard(&m_backendListLock);
    const int ret = m_replayList.load(m_dataFile, count, m_config.getQueueMemorySize(), std::move(fixup));
    if (ret != kOk) return ret;
    m_state.noteTasksQueued(count);
    return kOk;
}

int EngineWorker::processRecord() {
    // The batch lock first, as everywhere else: recreateDataFile empties both lists.
    AutoCriticalSection backend(&m_backendListLock);
    AutoCriticalSection waiting(&m_queue.lock());
    FT_LOG(kLogTrace, "==> Entered FTIndex::processRecord");
    int result = kOk;
    if (m_dataFile.convertVer0001ToCurVer() != kOk) {
        result = recreateDataFile();
    } else {
        // Only the front of the queued region is read now (QueueMemorySize of it, as while
        // running): the rest waits in the log and is read back as the worker gets to it.
        FTTaskList tasks;
        QueuedRead front;
        front.bytes = m_config.getQueueMemorySize();
        int64_t bytes = 0;
        size_t rest = 0;
        int ret = m_dataFile.readQueued(0, front, tasks, bytes);
        if (ret == kOk) ret = m_dataFile.countQueued(bytes, rest);
        if (ret == kOk) {
            const size_t count = tasks.size() + rest;
            for (const auto& task : tasks) checkDataFileTask(*task);
            m_queue.pushRecovered(tasks, rest, [this](FTTask& task) { checkDataFileTask(task); });
            m_state.noteTasksQueued(count);
            FT_LOG(kLogTrace, "m_taskList.size = %d", static_cast<int>(m_queue.waiting()));
        } else if (ret == kErrDataFileFormat) {
            result = recreateDataFile();
        } else {
            result = ret;
        }
    }
    FT_LOG(kLogTrace, "==> Left FTIndex::processRecord");
    return result;
}

void EngineWorker::checkDataFileTask(FTTask& task) {
    // Held apart at init (engine/held_writes.h): applied once the table is declared again.
    if (isUndeclaredWrite(task, m_schema)) {
        task.setOperation(kOpSkip);
        return;
    }
    // The registry at start-up is the host's list, not the outcome of earlier account
    // tasks; those were applied already and must not be applied again.
    if (task.getOperation() == kOpAddAccount) {
        task.setOperation(kOpSkip);
        return;
    }
    if (task.getOperation() != kOpRemoveAccount) return;
    auto* remove = static_cast<FTRemoveAccountTask*>(&task);
    if (!remove->getDeleteFlag()) {
        task.setOperation(kOpSkip);
        return;
    }
    const std::u16string dataPath = remove->getDataPath();
    const bool registered = m_registry.holds(task.getAccountId(), dataPath);
    // Registered again by the host: its index stays.
    task.setOperation(registered ? kOpSkip : kOpDeleteIndex);
}

int EngineWorker::recreateDataFile() {
    m_dataFile.unInit();
    const std::u16string path = FTDataFile::recordFilePath(m_rootPath);
    const std::u16string aside = FTDataFile::setAside(m_rootPath);
    size_t dropped = 0;
    {
        AutoCriticalSection backend(&m_backendListLock);
        dropped = m_queue.clear() + m_taskBackendList.size() + m_replayList.size() - m_replayUncounted -
                  m_batchUncounted;
        m_taskBackendList.clear();
        m_replayList.clear();
        m_replayUncounted = 0;
        m_batchUncounted = 0;
    }
    m_state.noteTasksDone(dropped);
    // The new log keeps the limits the damaged one was opened with.
    const int ret = m_dataFile.init(m_rootPath, m_dataFile.options());
    FT_LOG(kLogError, "the format data file is error && filePath = %s, %d waiting tasks not kept, the file is kept as %s",
           wideToAnsi(path).c_str(), static_cast<int>(dropped), wideToAnsi(aside).c_str());
    noteTaskLogDamaged(m_state.notifyThreadId, aside);
    if (ret != kOk) FT_LOG(kLogError, "FTIndex::recreateDataFile m_dataFile.init error is %s", errorText(ret));
    return ret;
}

int EngineWorker::retryStartupRecovery() {
    size_t dropped = 0;
    {
        AutoCriticalSection backend(&m_backendListLock);
        dropped = m_queue.clear() + m_taskBackendList.size() + m_replayList.size();
        m_taskBackendList.clear();
        m_replayList.clear();
    }
    // Nothing waits on these counts before recovery is done; they are counted again.
    m_state.noteTasksDone(dropped);
    m_registry.clearNodeTasks();
    return processDataFile();
}

int EngineWorker::revertIndex() { return m_registry.revertAll(); }

int EngineWorker::repairDamagedIndexes(const std::set<std::u16string>& damaged) {
    FT_LOG(kLogError, "FTIndex::processDataFile %d damaged indexes, revert them and replay their applied tasks",
           static_cast<int>(damaged.size()));
    m_registry.initBackupDbs();
    size_t backups = 0;
    int ret = m_dataFile.countApplied(backups);
    if (ret == kErrDataFileFormat) ret = recreateDataFile();
    m_state.ready = true;
    if (ret != kOk) {
        initDb();
        return ret;
    }
    ret = m_registry.revertAll(&damaged);
    if (ret != kOk) return ret;
    int result = kOk;
    if (backups > 0) result = m_dataFile.convertBackupToBackend();
    m_registry.initIndexDbs();
    renewUnusableBackups();
    if (result != kOk) return result;
    return loadReplay(backups, [this, damaged](FTTask& task) {
        checkDataFileTask(task);
        // The other indexes hold these already: they are only marked applied again.
        if (damaged.count(task.getAccountId()) == 0) task.setOperation(kOpSkip);
    });
}

int EngineWorker::initDb() {
    if (!NOsAbstract::OSFileExists(lockFilePath())) {
        m_registry.initIndexDbs();
        m_registry.initBackupDbs();
        return kOk;
    }
    m_registry.initIndexDbs();
    const int ret = backupIndex();
    if (ret == kOk) {
        // The backup holds every applied task now. Should the log fail to say so, it
        // keeps them as applied and the next backup drops them: nothing is lost.
        const int resolved = m_dataFile.resovleBackup();
        if (resolved != kOk) FT_LOG(kLogWarning, "FTIndex::initDb resovleBackup is error ret = %d", resolved);
        m_registry.initBackupDbs();
        return kOk;
    }
    FT_LOG(kLogError, "backup index many times failed && ret = %d", ret);
    m_registry.deleteBackupDirs();
    return kErrCopyingFileFailed;
}

void EngineWorker::renewUnusableBackups() {
    if (!m_registry.backupsNeedRenewal()) return;
    try {
        NOsAbstract::FileGuard created(NOsAbstract::OSCreateFile2W(lockFilePath()));
    } catch (const NOsAbstract::COSException& e) {
        // The next due backup makes them again all the same.
        FT_LOG(kLogWarning, "FTIndex::renewUnusableBackups is error = %s", e.description().c_str());
        return;
    }
    NOsAbstract::OSSyncDirectory(m_rootPath);
}
