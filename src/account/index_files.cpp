#include "account/index_files.h"

#include <xapian.h>

#include "account/compaction_check.h"
#include "account/database_check.h"
#include "account/database_files.h"
#include "account/retry.h"
#include "base/error_codes.h"
#include "os/file.h"
#include "os/file_guard.h"
#include "os/ft_util.h"
#include "os/log.h"
#include "os/replacement_file.h"
#include "os/text_convert.h"

using namespace NOsAbstract;

namespace {

constexpr uint32_t kVersionStamp = 0x01000000;

std::string ansi(const std::u16string& text) {
    return wideToAnsi(text);
}

bool holdsDatabase(const std::u16string& directory) {
    return OSFileExists(joinPath(directory, kDatabaseProbeFile));
}

}  // namespace

void closeDatabase(Xapian::Database& database, const char* where) {
    try {
        database.close();
    } catch (const Xapian::Error& e) {
        FT_LOG(kLogError, "%s exception = %s", where, e.get_description().c_str());
    }
}

IndexFiles::IndexFiles(const std::u16string& dataPath, const AccountHooks& hooks)
    : m_dataPath(dataPath), m_hooks(hooks) {}

IndexFiles::~IndexFiles() = default;

std::u16string IndexFiles::indexPath() const {
    return joinPath(m_dataPath, kIndexDirName);
}

std::u16string IndexFiles::backupPath() const {
    return joinPath(m_dataPath, kBackupDirName);
}

std::u16string IndexFiles::mergePath() const {
    return joinPath(m_dataPath, kMergeDirName);
}

std::u16string IndexFiles::oldIndexPath() const {
    return joinPath(m_dataPath, kOldIndexDirName);
}

int IndexFiles::readVersionOnce(const std::u16string& directory) {
    if (m_version != 0) return kOk;
    return readVersion(directory, m_version);
}

int IndexFiles::readVersion(const std::u16string& directory, uint32_t& version) {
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

int IndexFiles::readVersionBytes(const std::u16string& path, unsigned char (&bytes)[4], int64_t& moved) {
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

int IndexFiles::writeVersionStamp(const std::u16string& directory, const std::u16string& path, int64_t& moved) {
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

std::unique_ptr<Xapian::Database> IndexFiles::openDb(const std::u16string& path, bool writable, bool isIndex) {
    const std::string path8 = wideToUtf8(path);
    if (isIndex) {
        const bool probeMissing = !holdsDatabase(indexPath());
        std::string why;
        if (writable && probeMissing &&
            checkDatabase(backupPath(), CheckDepth::kOpen, why) == DatabaseHealth::kUsable) {
            // An index gone while its backup is there: an empty one made here would be
            // copied over the backup by the next backup. Start-up recovery reverts it.
            FT_LOG(kLogError, "AccountDbNode::openDb no index beside a backup, none is created && path = %s",
                   path8.c_str());
            return nullptr;
        }
        for (int attempt = 0; attempt < kRetryAttempts; ++attempt) {
            try {
                if (writable) {
                    // Without the library's syncs: the writer syncs each commit itself, after
                    // searches can see it (syncDatabaseFiles).
                    auto db = std::make_unique<Xapian::WritableDatabase>(
                        path8, Xapian::DB_CREATE_OR_OPEN | Xapian::DB_BACKEND_GLASS | Xapian::DB_NO_SYNC);
                    // A new database is on disk before any batch relies on it.
                    if (probeMissing && !syncDatabaseFiles(indexPath())) {
                        FT_LOG(kLogError, "AccountDbNode::openDb the new index did not sync && path = %s",
                               path8.c_str());
                        return nullptr;
                    }
                    return db;
                }
                if (probeMissing) return nullptr;
                return std::make_unique<Xapian::Database>(path8);
            } catch (const Xapian::Error& e) {
                FT_LOG(kLogError, "AccountDbNode::openDb exception = %s && path = %s", e.get_description().c_str(),
                       path8.c_str());
                // Without the probe this can only be a database whose creation was cut short.
                if (probeMissing) FTUtil::deleteDirectoryFiles(indexPath());
                else if (!mayPassOnRetry(e)) return nullptr;
                if (!pauseBeforeRetry(m_hooks)) break;
            }
        }
        return nullptr;
    }

    if (!holdsDatabase(backupPath())) return nullptr;
    for (int attempt = 0; attempt < kRetryAttempts; ++attempt) {
        try {
            return std::make_unique<Xapian::Database>(path8);
        } catch (const Xapian::Error& e) {
            FT_LOG(kLogError, "AccountDbNode::openDb exception = %s && path = %s", e.get_description().c_str(),
                   path8.c_str());
            if (!mayPassOnRetry(e)) return nullptr;
            if (!pauseBeforeRetry(m_hooks)) break;
        }
    }
    return nullptr;
}

bool IndexFiles::recoverIndexLayout() {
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

bool IndexFiles::indexIsNew() const {
    try {
        Xapian::Database index(wideToUtf8(indexPath()));
        return index.get_lastdocid() == 0;
    } catch (const Xapian::Error&) {
        return false;
    }
}

bool IndexFiles::backupNeedsRenewal() const {
    std::string why;
    return checkDatabase(backupPath(), CheckDepth::kOpen, why) != DatabaseHealth::kUsable &&
           checkDatabase(indexPath(), CheckDepth::kOpen, why) == DatabaseHealth::kUsable;
}

bool IndexFiles::holdsNoProbe() const {
    return !holdsDatabase(indexPath()) && !holdsDatabase(backupPath());
}

int IndexFiles::openBackupDb() {
    int result = FTUtil::makeDirectories(backupPath());
    if (result != kOk) return result;
    result = readVersionOnce(backupPath());
    std::string why;
    if (checkDatabase(backupPath(), CheckDepth::kOpen, why) == DatabaseHealth::kAbsent && indexIsNew()) {
        // A new account's backup starts as a copy of its empty index, so that a backup
        // without a database is always damage: a revert never mistakes a lost backup for
        // the empty start of an account.
        const int copied = backupIndex();
        if (copied != kOk) FT_LOG(kLogWarning, "AccountDbNode::openBackupDb first backup failed, ret = %d", copied);
        return copied;
    }
    AutoCriticalSection guard(&m_lock);
    m_backupdb = openDb(backupPath(), false, false);
    return m_backupdb ? result : kErrDatabaseInit;
}

void IndexFiles::closeBackupDb() {
    AutoCriticalSection guard(&m_lock);
    closeBackupDbLocked();
}

void IndexFiles::closeBackupDbLocked() {
    if (!m_backupdb) return;
    closeDatabase(*m_backupdb, "AccountDbNode::closeBackupDb");
    m_backupdb.reset();
}

int IndexFiles::withBackupDb(const std::function<int(Xapian::Database*)>& use) {
    AutoCriticalSection guard(&m_lock);
    return use(m_backupdb.get());
}

int IndexFiles::backupIndex() {
    // Held from the first look at the index on: a merge's swap moves the index aside for a
    // moment, and a check in that moment would find no database.
    AutoCriticalSection guard(&m_lock);
    // The probe changes with every commit, so equal probes mean the backup already holds
    // this revision. (Equal directory sizes would say nothing of the kind.)
    if (sameFileContent(joinPath(indexPath(), kDatabaseProbeFile), joinPath(backupPath(), kDatabaseProbeFile))) {
        return kOk;
    }
    std::string why;
    if (checkDatabase(indexPath(), CheckDepth::kOpen, why) != DatabaseHealth::kUsable) {
        // The backup is what a damaged index is repaired from: it is never given up for one.
        FT_LOG(kLogError, "AccountDbNode::backupIndex the index is unusable, the backup is kept: %s && path = %s",
               why.empty() ? "no database" : why.c_str(), ansi(indexPath()).c_str());
        return kErrDatabaseInit;
    }
    if (m_backupdb) {
        closeBackupDbLocked();
        FT_LOG(kLogTrace, "Delete the backupdb");
    }
    int result = replaceDatabaseFiles(indexPath(), backupPath(), "AccountDbNode::backupIndex delete Folder File is error");
    m_backupdb = openDb(backupPath(), false, false);
    if (!m_backupdb) return result != kOk ? result : kErrDatabaseInit;
    return result;
}

bool IndexFiles::indexNeedsRepair() const {
    std::string why;
    switch (checkDatabase(indexPath(), CheckDepth::kFull, why)) {
        case DatabaseHealth::kUsable: return false;
        case DatabaseHealth::kDamaged:
            FT_LOG(kLogError, "AccountDbNode::checkIndex the index is damaged: %s && path = %s", why.c_str(),
                   ansi(indexPath()).c_str());
            return true;
        case DatabaseHealth::kAbsent: break;
    }
    // No index at all: a new account, unless a backup says there was one.
    if (checkDatabase(backupPath(), CheckDepth::kOpen, why) == DatabaseHealth::kAbsent) return false;
    FT_LOG(kLogError, "AccountDbNode::checkIndex the index is missing beside its backup && path = %s",
           ansi(indexPath()).c_str());
    return true;
}

int IndexFiles::revertIndexFiles() {
    std::string why;
    const DatabaseHealth backup = checkDatabase(backupPath(), CheckDepth::kFull, why);
    if (backup == DatabaseHealth::kUsable) {
        return replaceDatabaseFiles(backupPath(), indexPath(), "AccountDbNode::revertIndex delete Folder File is error");
    }
    FT_LOG(kLogError, "AccountDbNode::revertIndex the backup is unusable (%s) && path = %s",
           backup == DatabaseHealth::kAbsent ? "no database" : why.c_str(), ansi(backupPath()).c_str());
    if (checkDatabase(indexPath(), CheckDepth::kFull, why) == DatabaseHealth::kDamaged) {
        // Nothing to revert to and nothing to keep: the log's writes go into an empty index.
        FT_LOG(kLogError, "AccountDbNode::revertIndex the index is damaged too (%s), it starts empty && path = %s",
               why.c_str(), ansi(indexPath()).c_str());
        FTUtil::deleteDirectoryFiles(indexPath());
        OSSyncDirectory(indexPath());
    } else {
        FT_LOG(kLogError, "AccountDbNode::revertIndex the index is kept && path = %s", ansi(indexPath()).c_str());
    }
    return kErrDatabaseInit;
}

int IndexFiles::deleteDirs(const std::u16string& dataPath, const AccountHooks& hooks) {
    auto deleteWithRetry = [&hooks](const std::u16string& directory) {
        const int result = retryUntilOk(hooks, [&] { return FTUtil::deleteDir(directory); });
        if (result != kOk) FT_LOG(kLogError, "delete dir = %s is error", ansi(directory).c_str());
        return result;
    };
    int indexResult = deleteWithRetry(joinPath(dataPath, kIndexDirName));
    int backupResult = deleteWithRetry(joinPath(dataPath, kBackupDirName));
    FTUtil::deleteDir(joinPath(dataPath, kMergeDirName));
    FTUtil::deleteDir(joinPath(dataPath, kOldIndexDirName));
    return indexResult != kOk ? indexResult : backupResult;
}

int IndexFiles::compactIndex() {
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
    result = retryUntilOk(m_hooks, [&] { return FTUtil::copyFile(mergedVersion, indexVersion); });
    if (result != kOk) {
        FT_LOG(kLogError, "copy version data,ret failed, src:%s, des:%s", ansi(indexVersion).c_str(),
               ansi(mergedVersion).c_str());
        return result;
    }
    // The old index is given up next; the new one must be on disk before that.
    return FTUtil::syncDirectoryFiles(merged);
}

int IndexFiles::swapInMergedIndex(const std::function<void()>& reopen) {
    AutoCriticalSection guard(&m_lock);
    runHook(m_hooks.atMergeStep, AccountHooks::MergeStep::kCompacted);
    const int result = installMergedIndex();
    reopen();
    return result;
}

int IndexFiles::renameWithRetry(const std::u16string& destination, const std::u16string& source) {
    bool moved = false;
    const int result = retryUntilOk(m_hooks, [&] {
        if (moved) return kOk;
        const int renamed = FTUtil::renameFile(destination, source);
        moved = renamed != kOk && !OSPathExists(source);
        return renamed;
    });
    return moved ? kErrRenamingFileFailed : result;
}

int IndexFiles::installMergedIndex() {
    const std::u16string index = indexPath();
    const std::u16string merged = mergePath();
    const std::u16string oldIndex = oldIndexPath();
    auto deleteOldIndex = [&] {
        if (retryUntilOk(m_hooks, [&] { return FTUtil::deleteDir(oldIndex); }) != kOk) {
            FT_LOG(kLogError, "deleteDir failed, path:%s", ansi(oldIndex).c_str());
        }
    };
    // An old index whose deletion failed last time; the index in place was opened since.
    if (OSPathExists(oldIndex)) deleteOldIndex();
    // Each rename is atomic and synced in the data directory, so a crash between two
    // steps leaves a complete database under index or index.old.
    int result = renameWithRetry(oldIndex, index);
    if (result != kOk) {
        FT_LOG(kLogError, "rename index path aside failed, src:%s, des:%s", ansi(index).c_str(),
               ansi(oldIndex).c_str());
        return result;
    }
    runHook(m_hooks.atMergeStep, AccountHooks::MergeStep::kOldIndexAside);
    result = renameWithRetry(index, merged);
    if (result != kOk) {
        FT_LOG(kLogError, "rename merge path to index path failed, src:%s, des:%s", ansi(merged).c_str(),
               ansi(index).c_str());
        return result;
    }
    runHook(m_hooks.atMergeStep, AccountHooks::MergeStep::kNewIndexInPlace);
    // Should it fail, the next open deletes it.
    deleteOldIndex();
    return kOk;
}

void IndexFiles::removeMergeDirectory() {
    const std::u16string merged = mergePath();
    retryUntilOk(m_hooks, [&] {
        if (FTUtil::deleteDir(merged) == kOk) {
            FT_LOG(kLogWarning, "Xapian::DatabaseCompact::mergeDatabase error, delete Dir success");
            return kOk;
        }
        FT_LOG(kLogWarning, "Xapian::DatabaseCompact::mergeDatabase error, delete Dir failed, retry");
        return kErrDeletingDirectoryFailed;
    });
}
