// Task log: opening and closing, the header, appends, region readers and boundary moves.
#include "task/ft_data_file.h"

#include "api/error_codes.h"
#include "os/ft_util.h"
#include "os/log.h"
#include "os/text_convert.h"
#include "task/task_log_format.h"

using NOsAbstract::COSException;
using NOsAbstract::FileHandle;
using NOsAbstract::kNoFileHandle;

namespace {
const char16_t kRecordFile[] = u"record.dat";
const char16_t kTempFile[] = u"record_temp.dat";
}  // namespace

FTDataFile::~FTDataFile() {
    if (m_handle != kNoFileHandle) NOsAbstract::OSCloseFile(m_handle);
}

std::u16string FTDataFile::filePath(const char16_t* name) const {
    if (m_path.empty() || m_path.back() == u'/') return m_path + name;
    return m_path + u"/" + name;
}

void FTDataFile::logOffsets(int level, const char* name) {
    FT_LOG(level, "FTDataFile::%s endsize:%d,indexseeksize:%d,backendseeksize:%d,backupseeksize:%d", name, m_endSize,
           m_indexSeekSize, m_backendSeekSize, m_backupSeekSize);
}

bool FTDataFile::regionsValid(int64_t fileSize) const {
    int32_t first = m_version == tasklog::kVersionOld ? tasklog::kOldHeaderSize : tasklog::kHeaderSize;
    return first <= m_backupSeekSize && m_backupSeekSize <= m_backendSeekSize &&
           m_backendSeekSize <= m_indexSeekSize && m_indexSeekSize <= m_endSize && m_endSize <= fileSize;
}

int FTDataFile::init(const std::u16string& dataPath) {
    AutoCriticalSection guard(&m_lock);
    if (m_handle != kNoFileHandle) {
        // A second open of the same file would be refused by our own lock anyway.
        FT_LOG(kLogError, "FTDataFile::init record.dat is already open, path = %s", wideToAnsi(m_path).c_str());
        return kErrDataFileReInit;
    }
    m_path = dataPath;
    std::u16string file = filePath(kRecordFile);
    try {
        if (!NOsAbstract::OSFileExists(file)) return createLog(file);
        FT_LOG(kLogTrace, "open recorddat");
        FileHandle handle = FTUtil::openOrCreateWithRetry(file);
        if (handle == kNoFileHandle) return kErrDataFileInit;
        if (!NOsAbstract::OSTryLockFile(handle)) {
            NOsAbstract::OSCloseFile(handle);
            FT_LOG(kLogError, "FTDataFile::init data path is in use by another engine, path = %s",
                   wideToAnsi(m_path).c_str());
            return kErrDataFileInit;
        }
        m_handle = handle;
        int rc = readHeader();
        if (rc != kOk) {
            // A log that cannot be read stays closed, so a later init (after the file has
            // been replaced) is not refused by our own lock.
            NOsAbstract::OSCloseFile(m_handle);
            m_handle = kNoFileHandle;
            return rc;
        }
        logOffsets(kLogProgress, "init");
        return kOk;
    } catch (const COSException& e) {
        FT_LOG(kLogError, "FTDataFile::init exception = %s", e.description().c_str());
        if (m_handle != kNoFileHandle) NOsAbstract::OSCloseFile(m_handle);
        m_handle = kNoFileHandle;
        return kErrDataFileInit;
    }
}

int FTDataFile::createLog(const std::u16string& file) {
    std::u16string tempPath = filePath(kTempFile);
    FT_LOG(kLogTrace, "open recorddat");
    FileHandle temp = createReplacement(tempPath);
    if (temp == kNoFileHandle) {
        FT_LOG(kLogError, "FTDataFile::init data path is in use by another engine, path = %s",
               wideToAnsi(m_path).c_str());
        return kErrDataFileInit;
    }
    try {
        if (writeHeaderAt(temp, tasklog::kVersionCurrent, tasklog::kHeaderSize, tasklog::kHeaderSize,
                          tasklog::kHeaderSize, tasklog::kHeaderSize) != tasklog::kHeaderSize) {
            NOsAbstract::OSCloseFile(temp);
            NOsAbstract::OSRemoveFile(tempPath);
            return kErrDataFileWrite;
        }
        NOsAbstract::OSFlushFile(temp);
    } catch (const COSException&) {
        NOsAbstract::OSCloseFile(temp);
        NOsAbstract::OSRemoveFile(tempPath);
        throw;
    }
    // Never over an existing file: another engine may have created and taken it meanwhile.
    if (!NOsAbstract::OSRenameNoReplace(tempPath, file)) {
        const bool renamed = !NOsAbstract::OSPathExists(tempPath);
        NOsAbstract::OSCloseFile(temp);
        if (renamed) {
            // The new log is in place but its name may not be on disk; the next init
            // opens it like any other log.
            FT_LOG(kLogError, "FTDataFile::init record.dat created but its directory did not sync, path = %s",
                   wideToAnsi(m_path).c_str());
        } else {
            NOsAbstract::OSRemoveFile(tempPath);
            FT_LOG(kLogError, "FTDataFile::init data path is in use by another engine, path = %s",
                   wideToAnsi(m_path).c_str());
        }
        return kErrDataFileInit;
    }
    m_handle = temp;
    m_version = tasklog::kVersionCurrent;
    m_endSize = m_indexSeekSize = m_backendSeekSize = m_backupSeekSize = tasklog::kHeaderSize;
    logOffsets(kLogProgress, "init");
    return kOk;
}

FileHandle FTDataFile::createReplacement(const std::u16string& path) {
    FileHandle handle = NOsAbstract::OSOpenOrCreateFile2W(path);
    // Locked before it is emptied, so a file that someone else is still writing is left alone.
    if (!NOsAbstract::OSTryLockFile(handle)) {
        NOsAbstract::OSCloseFile(handle);
        return kNoFileHandle;
    }
    try {
        NOsAbstract::OSTruncateFile(handle, 0);
    } catch (const COSException&) {
        NOsAbstract::OSCloseFile(handle);
        throw;
    }
    return handle;
}

bool FTDataFile::replaceWith(FileHandle replacement, const std::u16string& replacementPath, const char* caller) {
    // rename(2) swaps record.dat atomically: a stop at any moment leaves either the old or
    // the new complete log under the name that start-up reads.
    const bool replaced = NOsAbstract::OSReplaceFile(replacementPath, filePath(kRecordFile));
    if (!replaced && NOsAbstract::OSPathExists(replacementPath)) {
        FT_LOG(kLogError, "FTDataFile::%s replace record.dat failed, error code:%d", caller,
               NOsAbstract::OSGetLastError());
        NOsAbstract::OSCloseFile(replacement);
        NOsAbstract::OSRemoveFile(replacementPath);
        return false;
    }
    // From here record.dat names the replacement, so that is the file to go on with, even
    // when the directory did not sync: the old handle now holds an unlinked file.
    bool durable = replaced;
    if (!durable) {
        durable = NOsAbstract::OSSyncDirectory(m_path);
        FT_LOG(kLogError, "FTDataFile::%s record.dat replaced but its directory did not sync, retried: %s", caller,
               durable ? "synced" : "failed");
    }
    FT_LOG(kLogTrace, "close recorddat");
    NOsAbstract::OSCloseFile(m_handle);
    // The replacement's handle already holds the lock on the new record.dat; opening the
    // file again would leave a moment in which another engine could take it.
    FT_LOG(kLogTrace, "open recorddat");
    m_handle = replacement;
    // A power cut could still bring the old log back; no boundary of the new one may move
    // (so no write is acknowledged and no batch marked applied) until its name is on disk.
    m_nameUnsynced = !durable;
    return true;
}

bool FTDataFile::nameDurable() {
    if (!m_nameUnsynced) return true;
    if (!NOsAbstract::OSSyncDirectory(m_path)) return false;
    m_nameUnsynced = false;
    return true;
}

int FTDataFile::unInit() {
    AutoCriticalSection guard(&m_lock);
    if (m_handle == kNoFileHandle) return kErrDataFileNoHandle;
    FT_LOG(kLogTrace, "close recorddat");
    bool closed = NOsAbstract::OSCloseFile(m_handle);
    // The descriptor is gone even when close reports an error.
    m_handle = kNoFileHandle;
    if (!closed) {
        FT_LOG(kLogError, "FTDataFile::unInit exception = close failed, error code:%d",
               NOsAbstract::OSGetLastError());
        return kErrDataFileUnInit;
    }
    return kOk;
}

int FTDataFile::readHeader() {
    if (m_handle == kNoFileHandle) return kErrDataFileNoHandle;
    try {
        char bytes[tasklog::kHeaderFieldsSize];
        int64_t fileSize = NOsAbstract::OSGetFileSize(m_handle);
        NOsAbstract::OSSeekFile(m_handle, 0, NOsAbstract::kSeekBegin);
        if (NOsAbstract::OSReadFile(m_handle, bytes, 4) != 4) return kErrDataFileRead;
        int32_t version = tasklog::getLe32(bytes);
        if (version >= tasklog::kVersionCurrent) {
            if (NOsAbstract::OSReadFile(m_handle, bytes + 4, 16) != 16) return kErrDataFileRead;
            m_version = version;
            m_endSize = tasklog::getLe32(bytes + 4);
            m_indexSeekSize = tasklog::getLe32(bytes + 8);
            m_backendSeekSize = tasklog::getLe32(bytes + 12);
            m_backupSeekSize = tasklog::getLe32(bytes + 16);
            return kOk;
        }
        if (version != tasklog::kVersionOld) return kErrDataFileFormat;
        if (NOsAbstract::OSReadFile(m_handle, bytes + 4, 12) != 12) return kErrDataFileRead;
        // Offsets are 32-bit; a longer old file cannot be described by them.
        if (fileSize > INT32_MAX) return kErrDataFileFormat;
        m_version = version;
        m_indexSeekSize = tasklog::getLe32(bytes + 4);
        m_backendSeekSize = tasklog::getLe32(bytes + 8);
        m_backupSeekSize = tasklog::getLe32(bytes + 12);
        m_endSize = static_cast<int32_t>(fileSize);
        return kOk;
    } catch (const COSException& e) {
        FT_LOG(kLogError, "FTDataFile::readHeader exception = %s", e.description().c_str());
        return kErrDataFileOperation;
    }
}

int64_t FTDataFile::writeHeaderAt(FileHandle handle, int32_t version, int32_t endSize, int32_t indexSeekSize,
                                  int32_t backendSeekSize, int32_t backupSeekSize) {
    char bytes[tasklog::kHeaderSize] = {};
    tasklog::putLe32(bytes, version);
    tasklog::putLe32(bytes + 4, endSize);
    tasklog::putLe32(bytes + 8, indexSeekSize);
    tasklog::putLe32(bytes + 12, backendSeekSize);
    tasklog::putLe32(bytes + 16, backupSeekSize);
    NOsAbstract::OSSeekFile(handle, 0, NOsAbstract::kSeekBegin);
    return NOsAbstract::OSWriteFile(handle, bytes, tasklog::kHeaderSize);
}

int FTDataFile::writeHeader() {
    try {
        if (writeHeaderAt(m_handle, tasklog::kVersionCurrent, m_endSize, m_indexSeekSize, m_backendSeekSize,
                          m_backupSeekSize) != tasklog::kHeaderSize) {
            return kErrDataFileWrite;
        }
        NOsAbstract::OSFlushFile(m_handle);
        return kOk;
    } catch (const COSException& e) {
        FT_LOG(kLogError, "FTDataFile::writeHeader exception = %s", e.description().c_str());
        return kErrDataFileOperation;
    }
}

int FTDataFile::flushIntoFile() {
    if (m_handle == kNoFileHandle) {
        FT_LOG(kLogError, "FTDataFile::flushIntoFile handler is invalid");
        return kErrDataFileOperation;
    }
    if (!nameDurable()) {
        FT_LOG(kLogError, "FTDataFile::flushIntoFile record.dat is not yet durable in its directory, error code:%d",
               NOsAbstract::OSGetLastError());
        return kErrDataFileOperation;
    }
    try {
        char bytes[tasklog::kHeaderFieldsSize];
        tasklog::putLe32(bytes, m_version);
        tasklog::putLe32(bytes + 4, m_endSize);
        tasklog::putLe32(bytes + 8, m_indexSeekSize);
        tasklog::putLe32(bytes + 12, m_backendSeekSize);
        tasklog::putLe32(bytes + 16, m_backupSeekSize);
        NOsAbstract::OSSeekFile(m_handle, 0, NOsAbstract::kSeekBegin);
        if (NOsAbstract::OSWriteFile(m_handle, bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes)) {
            return kErrDataFileWrite;
        }
        NOsAbstract::OSFlushFile(m_handle);
        return kOk;
    } catch (const COSException& e) {
        FT_LOG(kLogError, "FTDataFile::writeHeader exception = %s", e.description().c_str());
        return kErrDataFileOperation;
    }
}

int FTDataFile::commitBoundary(int32_t* member, int32_t value) {
    int32_t old = *member;
    *member = value;
    int rc = flushIntoFile();
    if (rc != kOk) {
        *member = old;
        flushIntoFile();
    }
    return rc;
}

int FTDataFile::appendTask(FTTask* task) {
    FTTaskList tasks;
    tasks.push_back(task);
    return appendTask(tasks);
}

int FTDataFile::appendTask(const FTTaskList& tasks) {
    AutoCriticalSection guard(&m_lock);
    if (m_handle == kNoFileHandle) return kErrDataFileNoHandle;
    logOffsets(kLogTrace, "appendTask");
    if (m_version < tasklog::kVersionCurrent) {
        FT_LOG(kLogError, "FTDataFile::appendTask version(%d) is error", m_version);
        return kErrDataFileFormat;
    }
    try {
        int64_t fileSize = NOsAbstract::OSGetFileSize(m_handle);
        if (!regionsValid(fileSize)) {
            FT_LOG(kLogError, "FTDataFile::appendTask offsets are damaged, fileSize = %lld",
                   static_cast<long long>(fileSize));
            return kErrDataFileFormat;
        }
    } catch (const COSException& e) {
        FT_LOG(kLogError, "FTDataFile::appendTask excepiton e = %s", e.description().c_str());
        return kErrDataFileOperation;
    }
    int written = writeTasks(m_handle, m_endSize, tasks);
    if (written <= 0) return kErrDataFileOperation;
    int rc = commitBoundary(&m_endSize, m_endSize + written);
    if (rc == kOk) FT_LOG(kLogTrace, "FTDataFile::appendTask endsize:%d", m_endSize);
    return rc;
}

int FTDataFile::readRegion(const char* name, Region region, FTTaskList& fresh) {
    if (m_handle == kNoFileHandle) return kErrDataFileNoHandle;
    logOffsets(kLogTrace, name);
    if (m_version < tasklog::kVersionCurrent) {
        FT_LOG(kLogError, "FTDataFile::%s version(%d) is error", name, m_version);
        return kErrDataFileFormat;
    }
    int64_t fileSize = 0;
    try {
        fileSize = NOsAbstract::OSGetFileSize(m_handle);
    } catch (const COSException& e) {
        FT_LOG(kLogError, "FTDataFile::%s io exception = %s", name, e.description().c_str());
        return kErrDataFileOperation;
    }
    // A damaged header would otherwise send the reader outside the file or across regions.
    if (!regionsValid(fileSize)) {
        FT_LOG(kLogError, "FTDataFile::%s offsets are damaged, fileSize = %lld", name,
               static_cast<long long>(fileSize));
        return kErrDataFileFormat;
    }
    switch (region) {
        case Region::kApplied: return getTasks(m_backupSeekSize, m_backendSeekSize, fresh);
        case Region::kTaken: return getTasks(m_backendSeekSize, m_indexSeekSize, fresh);
        case Region::kQueued: break;
    }
    return getTasks(m_indexSeekSize, m_endSize, fresh);
}

int FTDataFile::getIndexs(FTTaskList& tasks) {
    AutoCriticalSection guard(&m_lock);
    FTTaskList fresh;
    int rc = readRegion("getIndexs", Region::kQueued, fresh);
    if (rc == kOk) tasks.swap(fresh);
    return rc;
}

int FTDataFile::appendRegion(const char* name, Region region, FTTaskList& tasks) {
    AutoCriticalSection guard(&m_lock);
    FTTaskList fresh;
    int rc = readRegion(name, region, fresh);
    if (rc == kOk) tasks.splice(tasks.end(), fresh);
    return rc;
}

int FTDataFile::getBackends(FTTaskList& tasks) { return appendRegion("getBackends", Region::kTaken, tasks); }

int FTDataFile::getBackups(FTTaskList& tasks) { return appendRegion("getBackups", Region::kApplied, tasks); }
