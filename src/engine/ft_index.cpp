// FTIndex: construction, start-up and shut-down; every other call goes to its part.
#include "engine/ft_index.h"
#include "engine/held_writes.h"
#include "engine/host_call.h"
#include "engine/host_notice.h"

#include <cstdio>
#include <new>

#include "base/error_codes.h"
#include "config/config_paths.h"
#include "os/file.h"
#include "os/log.h"
#include "os/os_init.h"
#include "os/path.h"
#include "os/text_convert.h"
#include "text/word_segmenter.h"

namespace {
constexpr int kLogMaxFileSize = 0x500000;
constexpr char16_t kLogFileName[] = u"quarnixLog.log";
// How long a merge waits for start-up recovery before it returns -1001. Recovery that meets
// a fault ends the wait at once with the fault's code.
constexpr int kMergeRecoveryWaitMs = 10000;

std::shared_ptr<EngineTestHooks> hooksOrNone(std::shared_ptr<EngineTestHooks> hooks) {
    return hooks ? std::move(hooks) : std::make_shared<EngineTestHooks>();
}
}  // namespace

FTIndex::FTIndex(const std::list<FTAccount>& accounts, EngineOptions options)
    : m_hooks(hooksOrNone(std::move(options.hooks))),
      m_io(options.openRetry),
      m_registry(accounts, m_schema, m_ftConfig, m_state, &m_builders, &m_writers),
      m_admission(m_ftConfig, m_schema, m_dataFile, m_queue, m_state, m_registry),
      m_worker(m_ftConfig, m_schema, m_dataFile, m_registry, m_queue, m_state, *m_hooks, m_io, m_builders,
               m_writers) {}

FTIndex::~FTIndex() {
    // A host that forgot unInit must not leave the worker running on a destroyed object.
    if (m_state.started) unInit();
    m_registry.clear();
    m_queue.clear();
    m_worker.clearBatch();
}

FTIndex* FTIndex::create(const std::list<FTAccount>& accounts) {
    try {
        return new FTIndex(accounts);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int FTIndex::init(const std::u16string& dataPath, uint32_t notifyThreadId) {
    HostCallScope call(m_io);
    m_hooks->runStartHook();
    FT_LOG(kLogProgress, "Entered FTIndex::init dataPath = %s", wideToAnsi(dataPath).c_str());
    // A second worker on the same lists would apply every task twice.
    if (m_state.started || m_worker.joinable()) return kErrDataFileReInit;
    m_io.setStopping(false);

    m_rootPath = trimDataPath(dataPath);
    m_state.notifyThreadId = notifyThreadId;
    int ret = readSettings(dataPath);
    if (ret == kOk) ret = startPlatform();
    if (ret == kOk) ret = startLog(dataPath);
    if (ret == kOk) ret = initSchema(confFolderPath(dataPath));
    if (ret == kOk) ret = openStores(dataPath);
    if (ret == kOk) ret = m_worker.start(m_rootPath);
    // After a failed start no worker will ever let a write in: writes must not wait for one.
    m_state.initFailed = ret != kOk;
    if (ret != kOk) return rollBackInit(ret);
    m_state.stopped = false;
    m_state.started = true;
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
    m_io.setThrottle(m_ftConfig.getThrottle() == FTConfig::Throttle::kPause);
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
    TaskLogOptions limits;
    limits.blockSize = m_ftConfig.getBlockSize();
    limits.minMergeSize = m_ftConfig.getMinMergeSize();
    limits.maxWriteTaskCount = m_ftConfig.getMaxWriteTaskCount();
    const int ret = m_dataFile.initRepairing(dataPath, repair, limits);
    if (ret != kOk) {
        FT_LOG(kLogError, "m_dataFile.init error is %s", errorText(ret));
        return ret;
    }
    if (repair.repaired) noteTaskLogDamaged(m_state.notifyThreadId, repair.setAsidePath);
    HeldWritesReport held;
    const int kept = keepUndeclaredWrites(m_dataFile, m_schema, m_rootPath, held);
    if (kept != kOk) {
        FT_LOG(kLogError, "the writes for undeclared tables could not be kept apart: %s", errorText(kept));
        m_dataFile.unInit();
        return kept;
    }
    if (held.released > 0) {
        FT_LOG(kLogProgress, "%d held writes of tables declared again are queued", held.released);
    }
    if (held.held > 0) {
        std::string tables;
        for (const std::string& table : held.tables) tables += (tables.empty() ? "" : ", ") + table;
        const std::u16string heldLog = heldWritesLogPath(m_rootPath);
        FT_LOG(kLogError, "%d writes for tables the settings do not declare (%s) are kept in %s", held.held,
               tables.c_str(), wideToAnsi(heldLog).c_str());
        noteWritesHeld(m_state.notifyThreadId, heldLog);
    }
    // The nodes keep one set of tools per building thread: the threads come first.
    if (!m_worker.startBuilders()) return kErrUnknown;
    m_registry.initNodes();
    return kOk;
}

int FTIndex::rollBackInit(int code) {
    // One way back for every step: each part undoes only what was started.
    m_io.setStopping(true);
    m_worker.stop();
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
    if (!m_state.started) return;
    HostCallScope call(m_io);
    FT_LOG(kLogProgress, "==> Entered FTIndex::unInit");
    m_state.stopped = true;
    m_state.ready = false;
    // The worker, its pools and any call still running give up their retries at once:
    // what they could not apply stays in the task log for the next start.
    m_io.setStopping(true);
    m_worker.stop();
    FT_LOG(kLogProgress, "backend thread is exit");
    // Only an owner whose recovery checked every index and whose worker ended without a
    // fault (no revert half done, no batch cut short) vouches for the files it leaves.
    const bool clean = !m_state.readOnly && m_state.recoveryDone && m_state.faultCode == 0 &&
                       m_state.workerExitCode() == kOk;
    m_queue.clear();
    m_worker.clearBatch();
    m_registry.unInitNodes(clean ? m_state.indexesSettledMs.load() : 0);
    m_dataFile.unInit();
    m_schema.unInit();
    m_ftConfig.unInit();
    m_io.setThrottle(false);
    m_state.started = false;
    m_state.readOnly = false;
    FT_LOG(kLogProgress, "==> Left FTIndex::unInit");
    stopPlatform();
    destroyWordSegmenter();
    m_state.wakeWaiters();
}

int FTIndex::search(const std::u16string& accountId, const std::string& tableName, const FTQuery& query,
                    FTHits& hits) {
    HostCallScope call(m_io);
    m_hooks->runSearchHook();
    return m_registry.search(accountId, tableName, query, hits);
}

int FTIndex::merge(const std::u16string& accountId) {
    if (m_state.readOnly) return kErrReadOnlyEngine;
    // Without a running engine no node will ever be ready, and the merge would wait for it.
    if (!m_state.started || m_state.stopped || m_state.initFailed) return kErrWorkerNotReady;
    const int workerError = m_state.workerError();
    if (workerError != kOk) return workerError;
    // The worker is reverting and replaying (at start-up or in place): the node may be
    // closed for a while, and a merge would wait for it.
    const int fault = m_state.faultCode;
    if (fault != kOk) return fault;
    if (!m_state.waitForRecovery(kMergeRecoveryWaitMs)) {
        // Recovery that meets a fault says so while it waits to try again.
        const int recoveryFault = m_state.faultCode;
        return recoveryFault != kOk ? recoveryFault : kErrNotInitialised;
    }
    HostCallScope call(m_io);
    // A fault found while the merge waits for the worker's batch closes the node for a
    // repair of unknown length: the merge answers with the fault's code instead.
    const int result = m_registry.merge(accountId, [this] { return m_state.faultCode != kOk; });
    const int faultMeanwhile = m_state.faultCode;
    return result == kErrWorkerNotReady && faultMeanwhile != kOk ? faultMeanwhile : result;
}

void FTIndex::getAllAccount(std::list<FTAccount>& accounts) { m_registry.getAllAccount(accounts); }

bool FTIndex::waitUntilApplied(int timeoutMs) { return m_state.waitUntilApplied(timeoutMs); }

int FTIndex::reIndexSync(const std::list<FTAccount>& accounts) {
    if (m_state.readOnly) return kErrReadOnlyEngine;
    HostCallScope call(m_io);
    return m_worker.reIndexSync(accounts);
}

int FTIndex::insert(const std::u16string& accountId, const std::string& tableName, const FTDocument& document) {
    HostCallScope call(m_io);
    return m_admission.insert(accountId, tableName, document);
}

int FTIndex::insert(const std::u16string& accountId, const std::string& tableName,
                    const std::list<FTDocument>& documents) {
    HostCallScope call(m_io);
    return m_admission.insert(accountId, tableName, documents);
}

int FTIndex::remove(const std::u16string& accountId, const std::string& tableName, const FTField& field) {
    HostCallScope call(m_io);
    return m_admission.remove(accountId, tableName, field);
}

int FTIndex::remove(const std::u16string& accountId, const std::string& tableName, const std::list<FTField>& fields) {
    HostCallScope call(m_io);
    return m_admission.remove(accountId, tableName, fields);
}

int FTIndex::update(const std::u16string& accountId, const std::string& tableName, const FTField& primaryField,
                    const std::list<FTField>& updateFields) {
    HostCallScope call(m_io);
    return m_admission.update(accountId, tableName, primaryField, updateFields);
}

int FTIndex::update(const std::u16string& accountId, const std::string& tableName,
                    const std::list<FTUpdateRecord>& records) {
    HostCallScope call(m_io);
    return m_admission.update(accountId, tableName, records);
}

int FTIndex::addAccount(const std::u16string& accountId, const std::u16string& dataPath) {
    HostCallScope call(m_io);
    return m_admission.addAccount(accountId, dataPath);
}

int FTIndex::removeAccount(const std::u16string& accountId, const std::u16string& dataPath, bool deleteFlag) {
    HostCallScope call(m_io);
    return m_admission.removeAccount(accountId, dataPath, deleteFlag);
}

int FTIndex::reIndex(const std::u16string& accountId) {
    HostCallScope call(m_io);
    return m_admission.reIndex(accountId);
}

int FTIndex::checkTableField(FTField& field, const std::string& tableName) {
    return m_admission.checkTableField(field, tableName);
}
