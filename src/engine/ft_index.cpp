// FTIndex front end: construction, start-up, shut-down and the operations that run on the
// caller's thread without queueing (search, merge, getAllAccount).
#include "engine/ft_index.h"
#include "engine/host_notice.h"

#include <chrono>
#include <cstdio>
#include <new>

#include "account/account_db_node.h"
#include "base/error_codes.h"
#include "config/config_paths.h"
#include "os/file.h"
#include "os/log.h"
#include "os/os_init.h"
#include "os/path.h"
#include "os/text_convert.h"
#include "os/thread_priority.h"
#include "text/word_segmenter.h"

namespace {
constexpr int kLogMaxFileSize = 0x500000;
const char kWorkerThreadName[] = "quarnix-worker";
constexpr char16_t kLogFileName[] = u"quarnixLog.log";
// Present while a backup is being made: a backup it marks may be torn.
constexpr char16_t kBackupLockFileName[] = u"backup.lock";
std::atomic<bool> g_failNextCreate{false};
std::atomic<bool> g_searchHookSet{false};
std::mutex g_searchHookMutex;
std::function<void()> g_searchHook;  // guarded by g_searchHookMutex

void runSearchHook() {
    if (!g_searchHookSet.load()) return;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(g_searchHookMutex);
        hook = g_searchHook;
    }
    if (hook) hook();
}
}  // namespace

FTIndex::FTIndex(const std::list<FTAccount>& accounts) {
    for (const FTAccount& account : accounts) {
        if (m_accountDbMap.count(account.accountId) == 0) {
            m_accountDbMap[account.accountId] = std::make_unique<AccountDbNode>(account.accountId, account.dataPath);
        }
        addDataPath(account.dataPath);
        FT_LOG(kLogProgress, "FTIndex::FTIndex accountId = %s && dataPath = %s", wideToAnsi(account.accountId).c_str(),
               wideToAnsi(account.dataPath).c_str());
    }
}

FTIndex::~FTIndex() {
    // A host that forgot unInit must not leave the worker running on a destroyed object.
    if (m_started) unInit();
    {
        MapReadHold hold(m_mapLock, "Xapian::FTIndex::~FTIndex");
        m_accountDbMap.clear();
    }
    {
        AutoCriticalSection guard(&m_taskListLock);
        m_taskList.clear();
    }
    {
        AutoCriticalSection guard(&m_backendListLock);
        m_taskBackendList.clear();
        m_replayList.clear();
    }
}

FTIndex* FTIndex::create(const std::list<FTAccount>& accounts) {
    if (g_failNextCreate.exchange(false)) return nullptr;
    try {
        return new FTIndex(accounts);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void FTIndex::failNextCreateForTest() { g_failNextCreate.store(true); }

void FTIndex::setSearchHookForTest(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(g_searchHookMutex);
    g_searchHookSet.store(static_cast<bool>(hook));
    g_searchHook = std::move(hook);
}

int FTIndex::init(const std::u16string& dataPath, uint32_t notifyThreadId) {
    FT_LOG(kLogProgress, "Entered FTIndex::init dataPath = %s", wideToAnsi(dataPath).c_str());
    // A second worker on the same lists would apply every task twice.
    if (m_started || m_thread.joinable()) return kErrDataFileReInit;

    m_rootPath = trimDataPath(dataPath);
    m_notifyThreadId = notifyThreadId;
    int ret = readSettings(dataPath);
    if (ret == kOk) ret = startPlatform();
    if (ret == kOk) ret = startLog(dataPath);
    if (ret == kOk) ret = initSchema(confFolderPath(dataPath));
    if (ret == kOk) ret = openStores(dataPath);
    if (ret == kOk) ret = startWorker();
    // After a failed start no worker will ever let a write in: writes must not wait for one.
    m_initFailed = ret != kOk;
    if (ret != kOk) return rollBackInit(ret);
    m_stopped = false;
    m_started = true;
    FT_LOG(kLogProgress, "Left FTIndex::init");
    return kOk;
}

int FTIndex::readSettings(const std::u16string& dataPath) {
    const int ret = m_ftConfig.init(settingsFilePath(dataPath));
    if (ret != kOk) FT_LOG(kLogError, "m_ftConfig.init error is %s", errorText(ret));
    return ret;
}

int FTIndex::startPlatform() {
    if (!NOsAbstract::OSInitialize()) {
        fprintf(stderr, "OSInitialize() failed\n");
        return kErrOsInit;
    }
    m_osInitialized = true;
    if (!NOsAbstract::OSAttach()) {
        fprintf(stderr, "OSAttach() failed\n");
        return kErrOsAttach;
    }
    m_osAttached = true;
    return kOk;
}

int FTIndex::startLog(const std::u16string& dataPath) {
    std::u16string logDir = ansiToWide(m_ftConfig.getLogPath());
    if (logDir.empty()) logDir = dataPath;
    try {
        NOsAbstract::OSMakeDirs(logDir);
    } catch (const NOsAbstract::COSException& e) {
        fprintf(stderr, "cannot create the log directory: %s\n", e.description().c_str());
    }
    const std::u16string logFile = joinPath(trimDataPath(logDir), kLogFileName);
    LogStart(m_ftConfig.getLogLevel(), m_ftConfig.getLogConsole(), &logFile, kLogMaxFileSize);
    m_logStarted = true;
    NOsAbstract::OSSetThrottle(m_ftConfig.getThrottle() == FTConfig::Throttle::kPause);
    return kOk;
}

int FTIndex::initSchema(const std::u16string& confFolder) {
    const int ret = m_schema.init(confFolder, m_ftConfig.getTables());
    if (ret != kOk) FT_LOG(kLogError, "m_schema.init error is %s", errorText(ret));
    return ret;
}

int FTIndex::openStores(const std::u16string& dataPath) {
    // The task log's lock comes first: opening a node may repair its directories, which
    // must never happen under another engine that owns this data path.
    TaskLogRepair repair;
    const int ret = m_dataFile.initRepairing(dataPath, repair);
    if (ret != kOk) {
        FT_LOG(kLogError, "m_dataFile.init error is %s", errorText(ret));
        return ret;
    }
    if (repair.repaired) noteTaskLogDamaged(repair.setAsidePath);
    {
        MapReadHold hold(m_mapLock, "Xapian::FTIndex::init");
        // Always 0: what fails in a node shows when its databases are opened.
        for (auto& entry : m_accountDbMap) entry.second->init(&m_schema, m_ftConfig.getTermLayout());
    }
    m_dataFile.setBlockSize(m_ftConfig.getBlockSize());
    m_dataFile.setMinMergeSize(m_ftConfig.getMinMergeSize());
    m_dataFile.setMaxWriteTaskCount(m_ftConfig.getMaxWriteTaskCount());
    return kOk;
}

int FTIndex::startWorker() {
    m_running = true;
    m_workerAlive = true;
    m_recoveryDone = false;
    m_workerExitCode = 0;
    const FTConfig::Throttle throttle = m_ftConfig.getThrottle();
    try {
        m_thread = std::thread([this, throttle] {
            NOsAbstract::OSSetCurrentThreadName(kWorkerThreadName);
            if (throttle == FTConfig::Throttle::kPause) NOsAbstract::OSLowerCurrentThreadPriority();
            m_workerExitCode = threadEntry(this);
            {
                // Wakes waitUntilApplied and reIndexSync, which stop waiting for a worker
                // that is gone.
                std::lock_guard<std::mutex> guard(m_progressMutex);
                m_workerAlive = false;
            }
            m_progressCond.notify_all();
        });
    } catch (const std::system_error&) {
        return kErrUnknown;
    }
    return kOk;
}

void FTIndex::enterIdlePriority() {
    if (m_ftConfig.getThrottle() != FTConfig::Throttle::kIdle) return;
    const WorkerHooks hooks = workerHooks();
    const NOsAbstract::OSIdlePriorityResult result =
        hooks.useIdlePriority ? hooks.useIdlePriority() : NOsAbstract::OSUseIdlePriority();
    // Containers often withhold these calls; indexing then simply competes as before.
    if (!result.complete()) {
        FT_LOG(kLogWarning,
               "FTIndex::enterIdlePriority idle priority refused (cpu error %d, io error %d), "
               "the worker goes on at normal priority",
               result.cpuError, result.ioError);
    }
}

int FTIndex::rollBackInit(int code) {
    // One way back for every step: each part undoes only what was started.
    m_running = false;
    m_workerAlive = false;
    if (m_dataFile.isOpen()) m_dataFile.unInit();
    m_schema.unInit();
    m_ftConfig.unInit();
    const bool platformStopped = stopPlatform();
    if (code == kErrOsAttach && !platformStopped) {
        fprintf(stderr, "OSDestroy() failed in FTIndex::init() func \n");
        return kErrOsDestroy;
    }
    return code;
}

bool FTIndex::stopPlatform() {
    if (m_logStarted) {
        LogStop();
        m_logStarted = false;
    }
    if (m_osAttached) {
        NOsAbstract::OSDetach();
        m_osAttached = false;
    }
    bool destroyed = true;
    if (m_osInitialized) {
        destroyed = NOsAbstract::OSDestroy();
        m_osInitialized = false;
    }
    return destroyed;
}

void FTIndex::unInit() {
    // Stopping an engine that never started would close the log and the platform layer
    // under another engine of the process.
    if (!m_started) return;
    FT_LOG(kLogProgress, "==> Entered FTIndex::unInit");
    m_stopped = true;
    m_ready = false;
    m_running = false;
    m_wakeUp.set();
    if (m_thread.joinable()) m_thread.join();
    FT_LOG(kLogProgress, "backend thread is exit");
    {
        AutoCriticalSection guard(&m_taskListLock);
        m_taskList.clear();
    }
    {
        AutoCriticalSection guard(&m_backendListLock);
        m_taskBackendList.clear();
        m_replayList.clear();
    }
    {
        MapReadHold hold(m_mapLock, "Xapian::FTIndex::unInit");
        FT_LOG(kLogTrace, "call uninit from ftuninit");
        for (auto& entry : m_accountDbMap) entry.second->unInit();
    }
    m_dataFile.unInit();
    m_schema.unInit();
    m_ftConfig.unInit();
    m_started = false;
    m_readOnly = false;
    FT_LOG(kLogProgress, "==> Left FTIndex::unInit");
    stopPlatform();
    destroyWordSegmenter();
    {
        std::lock_guard<std::mutex> guard(m_progressMutex);
    }
    m_progressCond.notify_all();
}

int FTIndex::search(const std::u16string& accountId, const std::string& tableName, const FTQuery& query,
                    FTHits& hits) {
    runSearchHook();
    MapReadHold hold(m_mapLock, nullptr);
    auto entry = m_accountDbMap.find(accountId);
    if (entry == m_accountDbMap.end()) return kErrNoSuchAccount;
    return entry->second->search(query, tableName, hits);
}

int FTIndex::merge(const std::u16string& accountId) {
    if (m_readOnly) return kErrReadOnlyEngine;
    // Without a running engine no node will ever be ready, and the merge would wait for it.
    if (!m_started || m_stopped || m_initFailed) return kErrWorkerNotReady;
    MapReadHold hold(m_mapLock, "Xapian::FTIndex::merge");
    auto entry = m_accountDbMap.find(accountId);
    if (entry == m_accountDbMap.end()) {
        FT_LOG(kLogError, "==> this accountId = %s is not exist", wideToAnsi(accountId).c_str());
        return kErrNoSuchAccount;
    }
    // A merge that failed keeps the old index; the host learns that it did not happen.
    return entry->second->merge();
}

void FTIndex::getAllAccount(std::list<FTAccount>& accounts) {
    MapReadHold hold(m_mapLock, "Xapian::FTIndex::getAllAccount");
    for (const auto& entry : m_accountDbMap) {
        FTAccount account;
        account.accountId = entry.first;
        account.dataPath = entry.second->getDataPath();
        accounts.push_back(account);
    }
}

bool FTIndex::waitUntilApplied(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::unique_lock<std::mutex> lock(m_progressMutex);
    auto stopped = [&] { return !m_workerAlive || !m_started; };
    auto waitFor = [&](const std::function<bool()>& pred) {
        if (timeoutMs < 0) {
            m_progressCond.wait(lock, pred);
            return true;
        }
        return m_progressCond.wait_until(lock, deadline, pred);
    };
    // The batch rebuilt by recovery runs before tasks that were counted earlier, so the
    // counts are compared only once recovery has queued everything it will.
    waitFor([&] { return m_recoveryDone || stopped(); });
    if (!m_recoveryDone || stopped()) return false;
    const uint64_t target = m_queuedCount;
    waitFor([&] { return m_doneCount >= target || stopped(); });
    return !stopped() && m_doneCount >= target;
}

void FTIndex::noteRecoveryDone() {
    {
        std::lock_guard<std::mutex> guard(m_progressMutex);
        m_recoveryDone = true;
    }
    m_progressCond.notify_all();
}

void FTIndex::noteTasksQueued(size_t count) {
    std::lock_guard<std::mutex> guard(m_progressMutex);
    m_queuedCount += count;
}

void FTIndex::noteTasksDone(size_t count) {
    {
        std::lock_guard<std::mutex> guard(m_progressMutex);
        m_doneCount += count;
    }
    m_progressCond.notify_all();
}

void FTIndex::addDataPath(const std::u16string& dataPath) {
    AutoCriticalSection guard(&m_dataPathLock);
    m_dataPathSet.insert(dataPath);
}

void FTIndex::removeDataPath(const std::u16string& dataPath) {
    AutoCriticalSection guard(&m_dataPathLock);
    m_dataPathSet.erase(dataPath);
}

std::u16string FTIndex::lockFilePath() const { return joinPath(m_rootPath, kBackupLockFileName); }

int FTIndex::batchSize(const FTTaskList& tasks) {
    int bytes = 0;
    for (const auto& task : tasks) bytes += task->getRecordSize();
    return bytes;
}

size_t FTIndex::waitingTaskCount() {
    AutoCriticalSection guard(&m_taskListLock);
    return m_taskList.size();
}

size_t FTIndex::batchTaskCount() {
    AutoCriticalSection guard(&m_backendListLock);
    return m_taskBackendList.size();
}

bool FTIndex::isAccountRegistered(const std::u16string& accountId) {
    MapReadHold hold(m_mapLock, nullptr);
    return m_accountDbMap.count(accountId) != 0;
}

void FTIndex::setDiskFreeProbeForTest(DiskFreeProbe probe) {
    std::lock_guard<std::mutex> guard(m_hookMutex);
    m_diskFreeProbe = std::move(probe);
}

void FTIndex::setWorkerHooksForTest(const WorkerHooks& hooks) {
    std::lock_guard<std::mutex> guard(m_hookMutex);
    m_workerHooks = hooks;
}

FTIndex::WorkerHooks FTIndex::workerHooks() {
    std::lock_guard<std::mutex> guard(m_hookMutex);
    return m_workerHooks;
}
