#include <xapian.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "account/account_db_node.h"
#include "account/compaction_check.h"
#include "account/database_files.h"
#include "account/ngram_layout.h"
#include "account/sort_buckets.h"
#include "base/error_codes.h"
#include "os/file.h"
#include "os/file_guard.h"
#include "os/ft_util.h"
#include "os/log.h"
#include "os/replacement_file.h"
#include "os/text_convert.h"

using namespace NOsAbstract;

namespace {

constexpr int kRetryAttempts = 50;
constexpr uint32_t kVersionStamp = 0x01000000;

std::atomic<int> g_retryPauseMs{500};

// The log lines name a node by its address in a %d field.
int nodeTag(const void* node) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(node));
}

std::string ansi(const std::u16string& text) {
    return wideToAnsi(text);
}

bool holdsDatabase(const std::u16string& directory) {
    return OSFileExists(joinPath(directory, kDatabaseProbeFile));
}

}  // namespace

AccountDbNode::AccountDbNode(const std::u16string& accountId, const std::u16string& dataPath)
    : m_accountId(accountId), m_dataPath(dataPath) {}

AccountDbNode::~AccountDbNode() = default;

void AccountDbNode::setRetryPauseForTest(int milliseconds) {
    g_retryPauseMs = milliseconds;
}

void AccountDbNode::pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_retryPauseMs.load()));
}

void AccountDbNode::foreignPause() {
    // Shorter than the owner's retries: a swap of the owner's directories takes moments.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(20, g_retryPauseMs.load())));
}

void AccountDbNode::runHook(const std::function<void()>& hook) const {
    if (hook) hook();
}

void AccountDbNode::runHook(const std::function<void(MergeStep)>& hook, MergeStep step) const {
    if (hook) hook(step);
}

std::u16string AccountDbNode::indexPath() const {
    return joinPath(m_dataPath, kIndexDirName);
}

std::u16string AccountDbNode::backupPath() const {
    return joinPath(m_dataPath, kBackupDirName);
}

std::u16string AccountDbNode::mergePath() const {
    return joinPath(m_dataPath, kMergeDirName);
}

std::u16string AccountDbNode::oldIndexPath() const {
    return joinPath(m_dataPath, kOldIndexDirName);
}

int AccountDbNode::getState() const {
    AutoCriticalSection guard(&m_stateLock);
    return m_state;
}

int AccountDbNode::getIndexSearchState() const {
    AutoCriticalSection guard(&m_stateLock);
    return m_indexSearchState;
}

bool AccountDbNode::changeState(int required, int next) {
    AutoCriticalSection guard(&m_stateLock);
    if (m_state != required) return false;
    m_state = next;
    return true;
}

bool AccountDbNode::changeBothStates(int required, int next) {
    AutoCriticalSection guard(&m_stateLock);
    if (m_state != required || m_indexSearchState != required) return false;
    m_state = next;
    m_indexSearchState = next;
    return true;
}

void AccountDbNode::waitForBothStates(int required, int next, const std::function<void()>& logFailure) {
    ++m_exclusiveWaiters;
    while (!changeBothStates(required, next)) {
        logFailure();
        runHook(m_hooks.onStateWait);
        pause();
    }
    --m_exclusiveWaiters;
}

int AccountDbNode::init(Schema* schema, TermLayout termLayout) {
    FT_LOG(kLogProgress, "Entered AccountDbNode::init m_accountId = %s", ansi(m_accountId).c_str());
    m_schema = schema;
    m_configuredLayout = termLayout;
    m_foreign = false;
    // Before anything writes into the index directory: readVersion below would otherwise
    // create one where a crashed merge left the old index aside, and a revert at start-up
    // must find the layout whole.
    recoverIndexLayout();
    if (m_version == 0) {
        readVersion(indexPath(), m_version);
        if (m_version == 0) readVersion(backupPath(), m_version);
    }
    FT_LOG(kLogProgress, "Left AccountDbNode::init m_accountId = %s", ansi(m_accountId).c_str());
    return kOk;
}

void AccountDbNode::initForeign(Schema* schema) {
    m_schema = schema;
    m_foreign = true;
}

int AccountDbNode::readVersion(const std::u16string& directory, uint32_t& version) {
    version = 0;
    const std::u16string path = joinPath(directory, kVersionFileName);
    const bool existed = OSFileExists(path);
    if (FTUtil::makeDirectories(directory) != kOk) return kErrFileOperationException;
    int64_t moved = 0;
    unsigned char bytes[4] = {0, 0, 0, 0};
    int result = existed ? readVersionBytes(path, bytes, moved) : writeVersionStamp(directory, path, moved);
    if (moved < 0) return result;
    if (moved != 4) {
        // Deleted so that the next call writes it anew.
        FTUtil::deleteFile(path);
        version = 0;
        return kErrReadVersionFile;
    }
    // A stamp just written leaves version at 0: the node has no version of its own yet.
    if (existed) {
        version = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                  static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    }
    return result;
}

int AccountDbNode::readVersionBytes(const std::u16string& path, unsigned char (&bytes)[4], int64_t& moved) {
    FileGuard handle(FTUtil::openOrCreateWithRetry(path));
    if (!handle.isOpen()) {
        moved = -1;
        return kErrFileOperationException;
    }
    try {
        OSSeekFile(handle.get(), 0, kSeekBegin);
        moved = OSReadFile(handle.get(), bytes, 4);
        return kOk;
    } catch (const COSException& e) {
        FT_LOG(kLogError, "AccountDbNode::readVersion exception = %s && path = %s", e.description().c_str(),
               ansi(path).c_str());
        return kErrFileOperationException;
    }
}

int AccountDbNode::writeVersionStamp(const std::u16string& directory, const std::u16string& path, int64_t& moved) {
    // Built beside its place and renamed in, so a stop never leaves a short stamp behind.
    ReplacementFile file(path, joinPath(directory, kVersionTempFileName));
    try {
        if (!file.open()) {
            moved = -1;
            return kErrFileOperationException;
        }
        unsigned char bytes[4];
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(kVersionStamp >> (8 * i));
        moved = OSWriteFile(file.handle(), bytes, 4);
        if (moved != 4) return kOk;
        switch (file.commit()) {
            case ReplacementFile::Outcome::kDone: break;
            case ReplacementFile::Outcome::kUnsynced:
                // The stamp is whole; should a power cut take its name, the next open writes it again.
                FT_LOG(kLogWarning, "AccountDbNode::readVersion directory not synced, error code:%d && path = %s",
                       OSGetLastError(), ansi(path).c_str());
                break;
            case ReplacementFile::Outcome::kFailed:
                FT_LOG(kLogError, "AccountDbNode::readVersion rename failed, error code:%d && path = %s",
                       OSGetLastError(), ansi(path).c_str());
                moved = 0;
                break;
        }
        return kOk;
    } catch (const COSException& e) {
        FT_LOG(kLogError, "AccountDbNode::readVersion exception = %s && path = %s", e.description().c_str(),
               ansi(directory).c_str());
        return kErrFileOperationException;
    }
}

std::unique_ptr<Xapian::Database> AccountDbNode::openDb(const std::u16string& path, bool writable, bool isIndex) {
    const std::string path8 = wideToUtf8(path);
    if (isIndex) {
        const bool probeMissing = !OSFileExists(joinPath(indexPath(), kDatabaseProbeFile));
        for (int attempt = 0; attempt < kRetryAttempts; ++attempt) {
            try {
                if (writable) {
                    return std::make_unique<Xapian::WritableDatabase>(
                        path8, Xapian::DB_CREATE_OR_OPEN | Xapian::DB_BACKEND_GLASS);
                }
                if (probeMissing) return nullptr;
                return std::make_unique<Xapian::Database>(path8);
            } catch (const Xapian::Error& e) {
                FT_LOG(kLogError, "AccountDbNode::openDb exception = %s && path = %s", e.get_description().c_str(),
                       path8.c_str());
                // Without the probe this can only be a database whose creation was cut short.
                if (probeMissing) FTUtil::deleteDirectoryFiles(indexPath());
                pause();
            }
        }
        return nullptr;
    }

    if (!OSFileExists(joinPath(backupPath(), kDatabaseProbeFile))) return nullptr;
    for (int attempt = 0; attempt < kRetryAttempts; ++attempt) {
        try {
            return std::make_unique<Xapian::Database>(path8);
        } catch (const Xapian::Error& e) {
            FT_LOG(kLogError, "AccountDbNode::openDb exception = %s && path = %s", e.get_description().c_str(),
                   path8.c_str());
            pause();
        }
    }
    return nullptr;
}

bool AccountDbNode::recoverIndexLayout() {
    const std::u16string index = indexPath();
    const std::u16string oldIndex = oldIndexPath();
    const std::u16string merged = mergePath();
    if (OSPathExists(oldIndex)) {
        if (holdsDatabase(index)) {
            // The compacted copy reached its place before the crash; the old copy only waits
            // for deletion.
            FT_LOG(kLogWarning, "AccountDbNode::recoverIndexLayout the merged index is in place, delete %s",
                   ansi(oldIndex).c_str());
            if (FTUtil::deleteDir(oldIndex) != kOk) {
                FT_LOG(kLogError, "deleteDir failed, path:%s", ansi(oldIndex).c_str());
            }
        } else {
            // Set aside with nothing complete in its place: what index holds now is at most a
            // version stamp written since.
            FT_LOG(kLogWarning, "AccountDbNode::recoverIndexLayout put the old index back, src:%s, des:%s",
                   ansi(oldIndex).c_str(), ansi(index).c_str());
            if (FTUtil::deleteDir(index) != kOk || FTUtil::renameFile(index, oldIndex) != kOk) {
                FT_LOG(kLogError, "AccountDbNode::recoverIndexLayout cannot put the old index back, path:%s",
                       ansi(oldIndex).c_str());
                // The compacted copy stays as well, until a later open succeeds.
                return false;
            }
            OSSyncDirectory(m_dataPath);
        }
    }
    if (OSPathExists(merged)) {
        // Either a compaction cut short or a copy of the index that is in place: in both
        // cases the index directory holds everything.
        FT_LOG(kLogWarning, "AccountDbNode::recoverIndexLayout delete the leftover %s", ansi(merged).c_str());
        FTUtil::deleteDir(merged);
    }
    return true;
}

void AccountDbNode::openIndexDb() {
    m_indexdb.reset();
    // Opening creates a database where none is: never in place of one set aside.
    if (!recoverIndexLayout()) return;
    // The library would make a missing directory itself, without syncing its parent.
    if (FTUtil::makeDirectories(indexPath()) != kOk) return;
    std::unique_ptr<Xapian::Database> db = openDb(indexPath(), true, true);
    m_indexdb.reset(static_cast<Xapian::WritableDatabase*>(db.release()));
    adoptTermLayout();
}

void AccountDbNode::adoptTermLayout() {
    m_writeLayout = TermLayout::kChar;
    m_layoutStampPending = false;
    m_writeSortBuckets = false;
    if (!m_indexdb) return;
    try {
        m_writeSortBuckets = hasSortBuckets(*m_indexdb);
        if (hasTermLayoutStamp(*m_indexdb)) {
            m_writeLayout = stampedTermLayout(*m_indexdb);
        } else if (m_indexdb->get_lastdocid() == 0) {
            m_writeLayout = m_configuredLayout;
            m_layoutStampPending = true;
            m_writeSortBuckets = true;
        }
    } catch (const Xapian::Error& e) {
        FT_LOG(kLogError, "AccountDbNode::openIndexDb term layout unreadable = %s && m_accountId = %s",
               e.get_description().c_str(), ansi(m_accountId).c_str());
        m_indexdb.reset();
    }
}

void AccountDbNode::closeIndexDb() {
    if (!m_indexdb) return;
    try {
        // Commits what is pending, or cancels an open transaction.
        m_indexdb->close();
    } catch (const Xapian::Error& e) {
        FT_LOG(kLogError, "AccountDbNode::closeIndexDb exception = %s", e.get_description().c_str());
    }
    m_indexdb.reset();
}

void AccountDbNode::closeBackupDb() {
    if (!m_backupdb) return;
    try {
        m_backupdb->close();
    } catch (const Xapian::Error& e) {
        FT_LOG(kLogError, "AccountDbNode::closeBackupDb exception = %s", e.get_description().c_str());
    }
    m_backupdb.reset();
}

int AccountDbNode::initIndexDb() {
    FT_LOG(kLogProgress, "Entered AccountDbNode::initIndexDb m_accountId = %s && m_dataPath = %s",
           ansi(m_accountId).c_str(), ansi(m_dataPath).c_str());
    // Before the directory and the stamp are made, which would pass for an index in place.
    recoverIndexLayout();
    int result = kOk;
    if (m_version == 0) result = readVersion(indexPath(), m_version);
    openIndexDb();
    if (!m_indexdb) {
        FT_LOG(kLogError, "AccountDbNode::initIndexDb m_indexdb == NULL");
        result = kErrDatabaseInit;
    }
    // Ready even without a database: a batch then reports it missing.
    waitForBothStates(DB_UNINIT, DB_READY, [this] {
        FT_LOG(kLogProgress, "AccountDbNode::initIndexDb = %s, unInit2Init failed, retry...",
               ansi(m_accountId).c_str());
    });
    FT_LOG(kLogProgress, "Left AccountDbNode::initIndexDb m_accountId = %s", ansi(m_accountId).c_str());
    return result;
}

int AccountDbNode::initBackupDb() {
    FT_LOG(kLogProgress, "Entered AccountDbNode::initBackupDb m_accountId = %s", ansi(m_accountId).c_str());
    int result = FTUtil::makeDirectories(backupPath());
    if (result != kOk) return result;
    if (m_version == 0) result = readVersion(backupPath(), m_version);
    bool opened;
    {
        AutoCriticalSection guard(&m_dbLock);
        m_backupdb = openDb(backupPath(), false, false);
        opened = m_backupdb != nullptr;
    }
    FT_LOG(kLogProgress, "Left AccountDbNode::initBackupDb m_accountId = %s", ansi(m_accountId).c_str());
    return opened ? result : kErrDatabaseInit;
}

int AccountDbNode::backupIndex() {
    FT_LOG(kLogProgress, "==> Entered AccountDbNode::backupIndex accountId = %s && accountPath = %s",
           ansi(m_accountId).c_str(), ansi(m_dataPath).c_str());
    // The probe changes with every commit, so equal probes mean the backup already holds
    // this revision. (Equal directory sizes would say nothing of the kind.)
    if (sameFileContent(joinPath(indexPath(), kDatabaseProbeFile), joinPath(backupPath(), kDatabaseProbeFile))) {
        FT_LOG(kLogProgress, "==> Left AccountDbNode::backupIndex");
        return kOk;
    }

    AutoCriticalSection guard(&m_dbLock);
    if (m_backupdb) {
        closeBackupDb();
        FT_LOG(kLogTrace, "Delete the backupdb");
    }
    int result = replaceDatabaseFiles(indexPath(), backupPath(), "AccountDbNode::backupIndex delete Folder File is error");
    m_backupdb = openDb(backupPath(), false, false);
    FT_LOG(kLogProgress, "==> Left AccountDbNode::backupIndex");
    if (!m_backupdb) return result != kOk ? result : kErrDatabaseInit;
    return result;
}

int AccountDbNode::revertIndex() {
    FT_LOG(kLogTrace, "==> Entered AccountDbNode::revertIndex");
    waitForBothStates(DB_UNINIT, DB_REVERT,
                      [] { FT_LOG(kLogProgress, "Xapian::AccountDbNode::revertIndex getRevert failed, retry..."); });
    int result = replaceDatabaseFiles(backupPath(), indexPath(), "AccountDbNode::revertIndex delete Folder File is error");
    noteIndexReplaced();
    changeBothStates(DB_REVERT, DB_UNINIT);
    FT_LOG(kLogTrace, "==> Left AccountDbNode::revertIndex");
    return result;
}

int AccountDbNode::deleteDirs(const std::u16string& dataPath) {
    auto deleteWithRetry = [](const std::u16string& directory) {
        int result = kOk;
        for (int attempt = 0; attempt < kRetryAttempts; ++attempt) {
            result = FTUtil::deleteDir(directory);
            if (result == kOk) return kOk;
            pause();
        }
        FT_LOG(kLogError, "delete dir = %s is error", ansi(directory).c_str());
        return result;
    };
    int indexResult = deleteWithRetry(joinPath(dataPath, kIndexDirName));
    int backupResult = deleteWithRetry(joinPath(dataPath, kBackupDirName));
    FTUtil::deleteDir(joinPath(dataPath, kMergeDirName));
    FTUtil::deleteDir(joinPath(dataPath, kOldIndexDirName));
    return indexResult != kOk ? indexResult : backupResult;
}

int AccountDbNode::deleteIndex() {
    unInit();
    int result = deleteDirs(m_dataPath);
    if (result != kOk) {
        FT_LOG(kLogError, "deleteIndex is error && ret = %d", result);
        return result;
    }
    m_version = 0;
    result = initIndexDb();
    if (result != kOk) {
        FT_LOG(kLogError, "init index db failed, ret:%d", result);
        return result;
    }
    initBackupDb();
    return kOk;
}

int AccountDbNode::merge() {
    waitForBothStates(DB_READY, DB_MERGE,
                      [this] { FT_LOG(kLogProgress, "getCompact failed && this = %d", nodeTag(this)); });
    closeIndexDb();
    FT_LOG(kLogProgress, "go into compact");
    runHook(m_hooks.insideMerge);

    int result = compactIndex();
    if (result == kOk) {
        AutoCriticalSection guard(&m_dbLock);
        runHook(m_hooks.atMergeStep, MergeStep::kCompacted);
        result = installMergedIndex();
        noteIndexReplaced();
        // After a failed swap this puts the old index back and removes the merge directory.
        openIndexDb();
    } else {
        FT_LOG(kLogProgress, "merge failed");
        const std::u16string merged = mergePath();
        for (int attempt = 0; attempt < kRetryAttempts; ++attempt) {
            if (FTUtil::deleteDir(merged) == kOk) {
                FT_LOG(kLogWarning, "Xapian::DatabaseCompact::mergeDatabase error, delete Dir success");
                break;
            }
            FT_LOG(kLogWarning, "Xapian::DatabaseCompact::mergeDatabase error, delete Dir failed, retry");
            pause();
        }
        FT_LOG(kLogWarning, "Xapian::DatabaseCompact::mergeDatabase error");
        openIndexDb();
    }
    if (!m_indexdb && result == kOk) result = kErrDatabaseInit;
    changeBothStates(DB_MERGE, DB_READY);
    return result;
}

int AccountDbNode::compactIndex() {
    const std::u16string index = indexPath();
    const std::u16string merged = mergePath();
    // A merge directory left by a crash would mix into the new one.
    if (OSPathExists(merged) && FTUtil::deleteDir(merged) != kOk) return kErrDeletingDirectoryFailed;
    int result = FTUtil::makeDirectories(merged);
    if (result != kOk) return result;
    try {
        Xapian::Database source(wideToUtf8(index));
        source.compact(wideToUtf8(merged), Xapian::Compactor::FULL, 8192);
    } catch (const Xapian::Error& e) {
        FT_LOG(kLogError, "AccountDbNode::merge exception = %s", e.get_description().c_str());
        return kErrXapian;
    }
    // The library does not report a failed sync of its output, and a second sync cannot
    // tell one. So the check below reads the copy back from the disk, not from the cache.
    result = FTUtil::syncDirectoryFiles(merged, true);
    if (result != kOk) return result;
    std::string why;
    result = checkCompactedIndex(wideToUtf8(index), wideToUtf8(merged), why);
    if (result != kOk) {
        FT_LOG(kLogError, "AccountDbNode::merge the compacted index does not match its source, keep the old one: %s",
               why.c_str());
        return result;
    }

    const std::u16string mergedVersion = joinPath(merged, kVersionFileName);
    const std::u16string indexVersion = joinPath(index, kVersionFileName);
    result = kErrCopyingFileFailed;
    for (int attempt = 0; attempt < kRetryAttempts && result != kOk; ++attempt) {
        result = FTUtil::copyFile(mergedVersion, indexVersion);
        if (result != kOk) pause();
    }
    if (result != kOk) {
        FT_LOG(kLogError, "copy version data,ret failed, src:%s, des:%s", ansi(indexVersion).c_str(),
               ansi(mergedVersion).c_str());
        return result;
    }
    // The old index is given up next; the new one must be on disk before that.
    return FTUtil::syncDirectoryFiles(merged);
}

int AccountDbNode::installMergedIndex() {
    const std::u16string index = indexPath();
    const std::u16string merged = mergePath();
    const std::u16string oldIndex = oldIndexPath();
    auto withRetry = [](const std::function<int()>& step) {
        int result = kErrUnknown;
        for (int attempt = 0; attempt < kRetryAttempts; ++attempt) {
            result = step();
            if (result == kOk) break;
            pause();
        }
        return result;
    };
    // A rename that took place but could not be synced is not tried again: its source is gone.
    auto renameWithRetry = [&withRetry](const std::u16string& destination, const std::u16string& source) {
        bool moved = false;
        const int result = withRetry([&] {
            if (moved) return kOk;
            const int renamed = FTUtil::renameFile(destination, source);
            moved = renamed != kOk && !OSPathExists(source);
            return renamed;
        });
        return moved ? kErrRenamingFileFailed : result;
    };

    // An old index whose deletion failed last time; the index in place was opened since.
    if (OSPathExists(oldIndex) && withRetry([&] { return FTUtil::deleteDir(oldIndex); }) != kOk) {
        FT_LOG(kLogError, "deleteDir failed, path:%s", ansi(oldIndex).c_str());
    }
    // Each rename is atomic and synced in the data directory, so a crash between two
    // steps leaves a complete database under index or index.old.
    int result = renameWithRetry(oldIndex, index);
    if (result != kOk) {
        FT_LOG(kLogError, "rename index path aside failed, src:%s, des:%s", ansi(index).c_str(),
               ansi(oldIndex).c_str());
        return result;
    }
    runHook(m_hooks.atMergeStep, MergeStep::kOldIndexAside);
    result = renameWithRetry(index, merged);
    if (result != kOk) {
        FT_LOG(kLogError, "rename merge path to index path failed, src:%s, des:%s", ansi(merged).c_str(),
               ansi(index).c_str());
        return result;
    }
    runHook(m_hooks.atMergeStep, MergeStep::kNewIndexInPlace);
    if (withRetry([&] { return FTUtil::deleteDir(oldIndex); }) != kOk) {
        // The next open deletes it.
        FT_LOG(kLogError, "deleteDir failed, path:%s", ansi(oldIndex).c_str());
    }
    return kOk;
}

bool AccountDbNode::init2UnInit() {
    FT_LOG(kLogTrace, "Entered AccountDbNode::init2UnInit this = %d && state = %d", nodeTag(this), getState());
    bool done = false;
    int state;
    int searchState;
    {
        AutoCriticalSection guard(&m_stateLock);
        auto idle = [](int value) { return value == DB_READY || value == DB_UNINIT; };
        if (idle(m_state) && idle(m_indexSearchState)) {
            m_state = DB_UNINIT;
            m_indexSearchState = DB_UNINIT;
            done = true;
        }
        state = m_state;
        searchState = m_indexSearchState;
    }
    if (!done) FT_LOG(kLogTrace, "m_state = %d && m_indexSearchState = %d", state, searchState);
    FT_LOG(kLogTrace, "Left AccountDbNode::init2UnInit this = %d && state = %d && m_indexSearchState = %d",
           nodeTag(this), state, searchState);
    return done;
}

void AccountDbNode::unInit() {
    FT_LOG(kLogTrace, "Entered AccountDbNode::unInit this = %d", nodeTag(this));
    while (!init2UnInit()) {
        FT_LOG(kLogProgress, "init2UnInit is failed and continue");
        runHook(m_hooks.onStateWait);
        pause();
    }
    closeIndexDb();
    // A re-index or revert may replace the directory before the node is used again.
    closeReader();
    noteIndexReplaced();
    {
        AutoCriticalSection guard(&m_dbLock);
        closeBackupDb();
    }
    FT_LOG(kLogTrace, "Left AccountDbNode::unInit this = %d", nodeTag(this));
}
