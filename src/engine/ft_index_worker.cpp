// FTIndex background worker: batches of queued tasks are handed to their accounts, written,
// marked applied in the task log, and backed up once enough has been applied.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "account/account_db_node.h"
#include "account/database_files.h"
#include "base/error_codes.h"
#include "engine/ft_index.h"
#include "engine/host_notice.h"
#include "os/file.h"
#include "os/file_guard.h"
#include "os/ft_util.h"
#include "os/log.h"
#include "os/text_convert.h"
#include "os/thread_message.h"
#include "os/work_phases.h"

namespace {
constexpr int kPassPauseMs = 500;
// A backup is due once the tasks applied since the last one reach CopyDeltaSize and, for
// indexes of 64 MiB and more, 1/16 of the indexes' size. Below that a backup reads too
// little to matter.
constexpr int64_t kIndexShareOfBackupDelta = 16;
constexpr int64_t kIndexShareFromKiB = 64 * 1024;
constexpr auto kSyncPoll = std::chrono::milliseconds(20);
}  // namespace

int FTIndex::threadEntry(FTIndex* index) {
    if (index == nullptr) return kErrArgumentNull;
    return index->runTask();
}

int FTIndex::runTask() {
    FT_LOG(kLogTrace, "==> Entered FTIndex::runTask");
    int ret = processDataFile();
    enterIdlePriority();
    noteRecoveryDone();
    if (ret != kOk) {
        FT_LOG(kLogWarning, "FTIndex::runTask is error ret = %d", ret);
        return ret;
    }
    while (true) {
        if (!m_running) {
            FT_LOG(kLogTrace, "==> Left FTIndex::runTask");
            return kOk;
        }
        bool applied = false;
        if (checkDiskSpace() == kErrDiskFull) {
            // Nothing may be written; writes must not wake the worker for nothing either.
            m_workerIdle = false;
        } else {
            // Marked idle before the queue is looked at: a write queued after that look
            // then finds the flag set and wakes the pause below.
            m_workerIdle = true;
            ret = getTask();
            if (ret != kOk) {
                FT_LOG(kLogError, "getTask is error:%s", errorText(ret));
                return kErrGettingTasksFailed;
            }
            int backupSize = 0;
            if (batchTaskCount() != 0) {
                m_workerIdle = false;
                ret = applyBatch();
                if (ret != kOk) return ret;
                backupSize = m_dataFile.getBackupSize();
                applied = true;
            }
            // A leftover lock file means the backup may be torn: it is made again even when
            // nothing new was applied.
            if (NOsAbstract::OSFileExists(lockFilePath()) || backupDue(backupSize)) {
                m_workerIdle = false;
                {
                    NOsAbstract::WorkPhaseTimer timer(NOsAbstract::WorkPhase::kBackup);
                    ret = backupIndex();
                }
                if (ret != kOk) {
                    FT_LOG(kLogWarning, "FTIndex::runTask backupIndex is error ret = %d", ret);
                    return kErrCopyingFileFailed;
                }
                {
                    NOsAbstract::WorkPhaseTimer timer(NOsAbstract::WorkPhase::kTaskLog);
                    ret = m_dataFile.resovleBackup();
                }
                if (ret != kOk) {
                    FT_LOG(kLogWarning, "FTIndex::runTask resovleBackup is error ret = %d", ret);
                    return ret;
                }
                {
                    NOsAbstract::WorkPhaseTimer timer(NOsAbstract::WorkPhase::kCompaction);
                    ret = m_dataFile.merge();
                }
                if (ret == kErrDataFileOperation) {
                    FT_LOG(kLogWarning, "FTIndex::runTask merge is error ret = %d", ret);
                    return kErrDataFileOperation;
                }
            }
        }
        pauseBetweenPasses(applied);
    }
}

int FTIndex::applyBatch() {
    const WorkerHooks hooks = workerHooks();
    if (hooks.batchTaken) hooks.batchTaken(batchTaskCount());
    int ret = kOk;
    {
        AutoCriticalSection guard(&m_backendListLock);
        for (const auto& task : m_taskBackendList) {
            if (task->getOperation() == kOpSkip) continue;
            ret = task->process(*this);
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
        MapReadHold hold(m_mapLock, "Xapian::FTIndex::runTask");
        for (auto& entry : m_accountDbMap) entry.second->clearTasks();
        return ret;
    }
    {
        MapReadHold hold(m_mapLock, "Xapian::FTIndex::runTask");
        FT_LOG(kLogTrace, "Xapian::FTIndex::runTask m_accountDbMap.size():%d", static_cast<int>(m_accountDbMap.size()));
        for (auto& entry : m_accountDbMap) {
            NOsAbstract::WorkPhaseTimer timer(NOsAbstract::WorkPhase::kNodeBatch);
            ret = entry.second->processTasks();
            if (ret != kOk) break;
        }
        if (ret != kOk) {
            // The nodes after the failing one still borrow tasks of this batch, which
            // stays in the task log for the next start; let go of them.
            for (auto& entry : m_accountDbMap) entry.second->clearTasks();
        }
        FT_LOG(kLogTrace, "Xapian::FTIndex::runTask left m_accountDbMap.size():%d",
               static_cast<int>(m_accountDbMap.size()));
    }
    if (ret != kOk) {
        FT_LOG(kLogError, "FTIndex::runTask processTasks error ret = %d", ret);
        return ret;
    }
    size_t count = 0;
    {
        AutoCriticalSection guard(&m_backendListLock);
        NOsAbstract::WorkPhaseTimer timer(NOsAbstract::WorkPhase::kTaskLog);
        ret = m_dataFile.convertBackendToBackup(batchSize(m_taskBackendList));
        if (ret != kOk) {
            FT_LOG(kLogWarning, "FTIndex::runTask convertBackendToBackup error ret = %d", ret);
            return ret;
        }
        count = m_taskBackendList.size();
        m_taskBackendList.clear();
    }
    if (hooks.batchApplied) hooks.batchApplied(count);
    noteTasksDone(count);
    return kOk;
}

void FTIndex::pauseBetweenPasses(bool applied) {
    if (!m_running) return;
    if (applied && m_ftConfig.getThrottle() == FTConfig::Throttle::kPause) {
        // Throttled: the full pause after work, cut short only by a stop, so that a stream
        // of writes collects into large batches.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPassPauseMs);
        while (m_running) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            m_wakeUp.wait(static_cast<int>(left.count()));
        }
        return;
    }
    if (applied) {
        m_workerIdle = true;
        if (waitingTaskCount() != 0) return;
    }
    NOsAbstract::OSSetWorkerWaiting(true);
    m_wakeUp.wait(kPassPauseMs);
    NOsAbstract::OSSetWorkerWaiting(false);
}

int FTIndex::getTask() {
    AutoCriticalSection backend(&m_backendListLock);
    AutoCriticalSection waiting(&m_taskListLock);
    if (!m_taskBackendList.empty()) return kOk;
    const int configured = m_ftConfig.getBackendTaskSize();
    const size_t limit = configured > 0 ? static_cast<size_t>(configured) : 1;
    if (!m_replayList.empty()) {
        // Marked taken in the task log already; the queued tasks wait until it is done.
        while (!m_replayList.empty() && m_taskBackendList.size() < limit) {
            m_taskBackendList.splice(m_taskBackendList.end(), m_replayList, m_replayList.begin());
        }
        return kOk;
    }
    if (m_taskList.empty()) return kOk;
    FT_LOG(kLogTrace, "ready to gettask m_taskBackendList.size = %d && m_taskList.size = %d", 0,
           static_cast<int>(m_taskList.size()));
    while (!m_taskList.empty() && m_taskBackendList.size() < limit) {
        m_taskBackendList.splice(m_taskBackendList.end(), m_taskList, m_taskList.begin());
    }
    FT_LOG(kLogTrace, "ready to convertIndexToBackend m_taskBackendList.size = %d && m_taskList.size = %d",
           static_cast<int>(m_taskBackendList.size()), static_cast<int>(m_taskList.size()));
    NOsAbstract::WorkPhaseTimer timer(NOsAbstract::WorkPhase::kTaskLog);
    return m_dataFile.convertIndexToBackend(batchSize(m_taskBackendList));
}

int FTIndex::processTask(const std::u16string& accountId, FTTask* task) {
    MapReadHold hold(m_mapLock, "Xapian::FTIndex::processTask");
    auto entry = m_accountDbMap.find(accountId);
    if (entry == m_accountDbMap.end()) {
        FT_LOG(kLogError, "==> this accountId is not exist,name:%s", wideToAnsi(accountId).c_str());
        return kErrNoSuchAccount;
    }
    entry->second->addTask(task);
    return kOk;
}

int FTIndex::processAddAccount(const std::u16string& accountId, const std::u16string& dataPath) {
    {
        MapWriteHold hold(m_mapLock, "Xapian::FTIndex::processAddAccount");
        if (m_accountDbMap.count(accountId) != 0) {
            FT_LOG(kLogError, "==> this accountId = %s is exist", wideToAnsi(accountId).c_str());
            return kErrAccountExists;
        }
        int ret = kOk;
        std::unique_ptr<AccountDbNode> node = openNode(accountId, dataPath, ret);
        if (!node) return ret;
        m_accountDbMap[accountId] = std::move(node);
    }
    addDataPath(dataPath);
    return kOk;
}

int FTIndex::processRemoveAccount(const std::u16string& accountId, const std::u16string& dataPath, bool deleteFlag) {
    int result = kOk;
    {
        MapWriteHold hold(m_mapLock, "Xapian::FTIndex::processRemoveAccount");
        auto entry = m_accountDbMap.find(accountId);
        if (entry != m_accountDbMap.end()) {
            dropNode(entry, "call uninit from remove account");
        } else {
            result = kErrNoSuchAccount;
        }
        if (deleteFlag) {
            const int deleted = AccountDbNode::deleteDirs(dataPath);
            if (deleted != kOk) {
                FT_LOG(kLogError, "FTIndex::processRemoveAccount deleting the directories failed ret = %d", deleted);
                return deleted;
            }
            if (m_notifyThreadId != 0) postIndexDeleted(dataPath);
        }
    }
    removeDataPath(dataPath);
    return result;
}

void FTIndex::postIndexDeleted(const std::u16string& dataPath) {
    postHostNotice(m_notifyThreadId, QUARNIX_MSG_INDEX_DELETED, 0, dataPath);
}

int FTIndex::processReIndex(const std::u16string& accountId) {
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
        dataPath = node->getDataPath();
    }
    {
        MapWriteHold hold(m_mapLock, "Xapian::FTIndex::processReIndex");
        removeDataPath(dataPath);
        auto entry = m_accountDbMap.find(accountId);
        if (entry != m_accountDbMap.end()) dropNode(entry, "call uninit from processReIndex");
    }
    FT_LOG(kLogError, "reindex failed, remove account from map:%s", wideToAnsi(accountId).c_str());
    return ret;
}

int FTIndex::backupIndex() {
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
    int result = kOk;
    {
        MapReadHold hold(m_mapLock, "Xapian::FTIndex::backupIndex");
        for (auto& entry : m_accountDbMap) {
            const int ret = entry.second->backupIndex();
            if (ret != kOk) result = ret;
        }
    }
    // A lock file that outlives this (not removed, or brought back by a power cut) only
    // makes the next pass copy again.
    if (result == kOk) NOsAbstract::OSRemoveFile(lockFile);
    return result;
}

bool FTIndex::backupDue(int appliedBytes) {
    if (appliedBytes < m_ftConfig.getCopyDeltaSize()) return false;
    // Each backup reads the whole index to find the blocks that changed. A threshold
    // that grows with the index keeps the total read linear in the final size (not
    // quadratic), at the price of a replay after a crash of at most this share of it.
    int64_t indexKiB = 0;
    {
        MapReadHold hold(m_mapLock, "Xapian::FTIndex::backupDue");
        for (auto& entry : m_accountDbMap) {
            indexKiB += FTUtil::getDirectorySize(joinPath(entry.second->getDataPath(), kIndexDirName));
        }
    }
    return indexKiB < kIndexShareFromKiB || appliedBytes / 1024 >= indexKiB / kIndexShareOfBackupDelta;
}

int FTIndex::checkDiskSpace() {
    DiskFreeProbe probe;
    {
        std::lock_guard<std::mutex> guard(m_hookMutex);
        probe = m_diskFreeProbe;
    }
    const int64_t limitKiB = m_ftConfig.getDiskFreeSize();
    AutoCriticalSection guard(&m_dataPathLock);
    for (const std::u16string& path : m_dataPathSet) {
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

int FTIndex::reIndexSync(const std::list<FTAccount>& accounts) {
    if (m_readOnly) return kErrReadOnlyEngine;
    FT_LOG(kLogProgress, "call reindex sync,accountList size:%d", static_cast<int>(accounts.size()));
    // Recovery opens the databases of the registry it started with; rebuilding that registry
    // under it would leave the worker waiting for nodes that are gone.
    while (m_workerAlive && !m_recoveryDone) std::this_thread::sleep_for(kSyncPoll);
    while (true) {
        {
            AutoCriticalSection backend(&m_backendListLock);
            const size_t left = m_taskBackendList.size();
            // A worker that ended after an error never finishes its batch.
            if (left == 0 || !m_workerAlive) {
                AutoCriticalSection waiting(&m_taskListLock);
                FT_LOG(kLogProgress, "reindex sync,m_taskBackendList.size:%d", static_cast<int>(left));
                const size_t dropped = m_taskList.size() + left + m_replayList.size();
                m_taskList.clear();
                m_replayList.clear();
                m_dataFile.clearData();
                processSyncReIndexAccounts(accounts);
                // The nodes that borrowed these tasks are gone, and clearData forgot their records.
                m_taskBackendList.clear();
                noteTasksDone(dropped);
                break;
            }
            FT_LOG(kLogProgress, "%d tasks left to execute", static_cast<int>(left));
        }
        // Outside the lock: the worker needs it to finish the batch.
        std::this_thread::sleep_for(kSyncPoll);
    }
    FT_LOG(kLogProgress, "quit reindex sync");
    return kOk;
}

int FTIndex::processSyncReIndexAccounts(const std::list<FTAccount>& accounts) {
    MapWriteHold hold(m_mapLock, "Xapian::FTIndex::processSyncReIndexAccounts");
    FT_LOG(kLogProgress, "Xapian::FTIndex::processSyncReIndexAccounts m_accountDbMap.size():%d",
           static_cast<int>(m_accountDbMap.size()));
    for (const FTAccount& account : accounts) {
        auto entry = m_accountDbMap.find(account.accountId);
        if (entry != m_accountDbMap.end()) {
            if (entry->second->getDataPath() != account.dataPath) {
                FT_LOG(kLogError, "==> dataPath = %s && iter->second->getDataPath = %s",
                       wideToAnsi(account.dataPath).c_str(), wideToAnsi(entry->second->getDataPath()).c_str());
            }
            dropNode(entry, "call uninit from processSyncReIndexAccounts");
            removeDataPath(account.dataPath);
        }
        AccountDbNode::deleteDirs(account.dataPath);
    }
    while (!m_accountDbMap.empty()) dropNode(m_accountDbMap.begin(), "call uninit from processSyncReIndexAccounts");
    FT_LOG(kLogProgress, "Xapian::FTIndex::processSyncReIndexAccounts clear m_accountDbMap");
    {
        AutoCriticalSection guard(&m_dataPathLock);
        m_dataPathSet.clear();
    }
    int result = kOk;
    for (const FTAccount& account : accounts) {
        // A repeated id keeps its first node, as at construction; a second writer on the
        // same index could not open it anyway.
        if (m_accountDbMap.count(account.accountId) != 0) continue;
        std::unique_ptr<AccountDbNode> node = openNode(account.accountId, account.dataPath, result);
        if (!node) continue;
        m_accountDbMap[account.accountId] = std::move(node);
        addDataPath(account.dataPath);
    }
    FT_LOG(kLogProgress, "Xapian::FTIndex::processSyncReIndexAccounts left m_accountDbMap:%d",
           static_cast<int>(m_accountDbMap.size()));
    return result;
}

std::unique_ptr<AccountDbNode> FTIndex::openNode(const std::u16string& accountId, const std::u16string& dataPath,
                                                 int& ret) {
    auto node = std::make_unique<AccountDbNode>(accountId, dataPath);
    ret = node->init(&m_schema, m_ftConfig.getTermLayout());
    if (ret == kOk) ret = node->initIndexDb();
    if (ret != kOk) {
        node->unInit();
        return nullptr;
    }
    openBackupDb(*node);
    return node;
}

void FTIndex::openBackupDb(AccountDbNode& node) {
    // Not an error of the account: a new one has no backup until its first one is made, and
    // until then searches during a merge or a revert find nothing instead of failing.
    const int ret = node.initBackupDb();
    if (ret != kOk) {
        FT_LOG(kLogTrace, "init :%s backup db failed", wideToAnsi(node.getAccountId()).c_str());
    }
}

void FTIndex::dropNode(AccountMap::iterator entry, const char* uninitLine) {
    FT_LOG(kLogTrace, "%s", uninitLine);
    entry->second->unInit();
    m_accountDbMap.erase(entry);
}
