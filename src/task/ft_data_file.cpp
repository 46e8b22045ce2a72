// Task log: opening and closing, the header, appends, region readers and boundary moves.
#include "task/ft_data_file.h"

#include "base/error_codes.h"
#include "os/file_guard.h"
#include "os/ft_util.h"
#include "os/log.h"
#include "os/path.h"
#include "os/text_convert.h"

using NOsAbstract::COSException;
using NOsAbstract::FileGuard;
using NOsAbstract::FileHandle;
using NOsAbstract::ReplacementFile;

FTDataFile::~FTDataFile() = default;

std::u16string FTDataFile::filePath(const char16_t* name) const { return joinPath(m_path, name); }

std::u16string FTDataFile::recordFilePath(const std::u16string& dataPath) {
    return joinPath(dataPath, tasklog::kRecordFileName);
}

void FTDataFile::logOffsets(int level, const char* name) {
    FT_LOG(level, "FTDataFile::%s endsize:%d,indexseeksize:%d,backendseeksize:%d,backupseeksize:%d", name, m_header.endSize,
           m_header.indexSeekSize, m_header.backendSeekSize, m_header.backupSeekSize);
}

// Compares the offsets in memory with the file's present size. Appends and region reads ask this
// first, so damaged offsets are refused before they are used as positions.
bool FTDataFile::regionsValid(int64_t fileSize) const {
    return tasklog::regionsInOrder({m_header.version, m_header.endSize, m_header.indexSeekSize, m_header.backendSeekSize, m_header.backupSeekSize},
                                   fileSize);
}

// Opens without repair: a log whose header does not decode is reported as an error and left
// closed.
int FTDataFile::init(const std::u16string& dataPath, const TaskLogOptions& options) {
    return open(dataPath, options, nullptr);
}

// Does the same as init, but hands the locked file to the repair step before the header is read.
int FTDataFile::initRepairing(const std::u16string& dataPath, TaskLogRepair& repair, const TaskLogOptions& options) {
    return open(dataPath, options, &repair);
}

// Turns an exception of the file layer into an error code, so that callers of the log see return
// codes. where names the operation in the log line.
int FTDataFile::fileLayerFailure(const char* where, const COSException& e) {
    FT_LOG(kLogError, "FTDataFile::%s exception = %s", where, e.description().c_str());
    return kErrDataFileOperation;
}

// Opens the existing log or creates one, under m_lock. The order is lock the file, repair if
// asked, then read the header. On failure m_file stays or becomes closed, so a later init can try
// again.
int FTDataFile::open(const std::u16string& dataPath, const TaskLogOptions& options, TaskLogRepair* repair) {
    AutoCriticalSection guard(&m_lock);
    if (m_file.isOpen()) {
        // A second open of the same file would be refused by our own lock anyway.
        FT_LOG(kLogError, "FTDataFile::init record.dat is already open, path = %s", wideToAnsi(m_path).c_str());
        return kErrDataFileReInit;
    }
    const TaskLogOptions defaults;
    // Values out of range fall back to the defaults one by one. A minMergeSize of 0 is a valid
    // setting and is kept, while a blockSize or maxWriteTaskCount of 0 is replaced.
    m_options.blockSize = options.blockSize > 0 ? options.blockSize : defaults.blockSize;
    m_options.minMergeSize = options.minMergeSize >= 0 ? options.minMergeSize : defaults.minMergeSize;
    m_options.maxWriteTaskCount = options.maxWriteTaskCount > 0 ? options.maxWriteTaskCount : defaults.maxWriteTaskCount;
    m_path = dataPath;
    std::u16string file = recordPath();
    try {
        // The answer may be outdated by the time createLog commits, which is why that commit
        // refuses to replace an existing file.
        if (!NOsAbstract::OSFileExists(file)) return createLog(file);
        FT_LOG(kLogTrace, "open recorddat");
        FileGuard handle(FTUtil::openOrCreateWithRetry(file));
        if (!handle.isOpen()) return kErrDataFileInit;
        // The handle stays local until the lock is held, so a refusal leaves m_file closed.
        if (!NOsAbstract::OSTryLockFile(handle.get())) {
            FT_LOG(kLogError, "FTDataFile::init data path is in use by another engine, path = %s",
                   wideToAnsi(m_path).c_str());
            return kErrDataFileInit;
        }
        m_file = std::move(handle);
        // Repair comes first because it may change what readHeader then loads into m_header.
        int rc = repair != nullptr ? repairOpenLog(*repair) : kOk;
        if (rc == kOk) rc = readHeader(m_file.get());
        if (rc != kOk) {
            // A log that cannot be read stays closed, so a later init (after the file has
            // been replaced) is not refused by our own lock.
            m_file.close();
            return rc;
        }
        logOffsets(kLogProgress, "init");
        return kOk;
    } catch (const COSException& e) {
        m_file.close();
        fileLayerFailure("init", e);
        return kErrDataFileInit;
    }
}

// Builds the header in a temporary file and commits it under the final name, so a log does not
// appear there without its header. m_file and m_header are set only after the commit has fully
// succeeded.
int FTDataFile::createLog(const std::u16string& file) {
    ReplacementFile temp(file, filePath(tasklog::kTempFileName));
    FT_LOG(kLogTrace, "open recorddat");
    if (!temp.open()) {
        FT_LOG(kLogError, "FTDataFile::init data path is in use by another engine, path = %s",
               wideToAnsi(m_path).c_str());
        return kErrDataFileInit;
    }
    // All four offsets start right behind the header, which makes the applied, taken and queued
    // regions empty.
    if (writeHeaderAt(temp.handle(), tasklog::kVersionCurrent, tasklog::kHeaderSize, tasklog::kHeaderSize,
                      tasklog::kHeaderSize, tasklog::kHeaderSize) != tasklog::kHeaderSize) {
        return kErrDataFileWrite;
    }
    // Never over an existing file: another engine may have created and taken it meanwhile.
    const ReplacementFile::Outcome outcome = temp.commit(ReplacementFile::Target::kMustNotExist);
    if (outcome == ReplacementFile::Outcome::kUnsynced) {
        // The new log is in place but its name may not be on disk; the next init opens it
        // like any other log.
        FT_LOG(kLogError, "FTDataFile::init record.dat created but its directory did not sync, path = %s",
               wideToAnsi(m_path).c_str());
        return kErrDataFileInit;
    }
    if (outcome == ReplacementFile::Outcome::kFailed) {
        FT_LOG(kLogError, "FTDataFile::init data path is in use by another engine, path = %s",
               wideToAnsi(m_path).c_str());
        return kErrDataFileInit;
    }
    // The handle of the temporary file carries on as the log's handle, so the new log is not
    // opened a second time.
    m_file.reset(temp.release());
    m_header.version = tasklog::kVersionCurrent;
    m_header.endSize = m_header.indexSeekSize = m_header.backendSeekSize = m_header.backupSeekSize = tasklog::kHeaderSize;
    logOffsets(kLogProgress, "init");
    return kOk;
}

// Puts a finished replacement in the place of record.dat and moves m_file over to it. True means
// that the swap took place, even if the directory is not yet synced; that case is remembered in
// m_nameUnsynced. m_header is not changed here.
bool FTDataFile::installReplacement(ReplacementFile& replacement, const char* caller) {
    // rename(2) swaps record.dat atomically: a stop at any moment leaves either the old or
    // the new complete log under the name that start-up reads.
    const ReplacementFile::Outcome outcome = replacement.commit();
    // Nothing was swapped, so m_file and m_nameUnsynced keep their values and the old log stays in
    // use.
    if (outcome == ReplacementFile::Outcome::kFailed) {
        FT_LOG(kLogError, "FTDataFile::%s replace record.dat failed, error code:%d", caller,
               NOsAbstract::OSGetLastError());
        return false;
    }
    // From here record.dat names the replacement, so that is the file to go on with, even
    // when the directory did not sync: the old handle now holds an unlinked file.
    bool durable = outcome == ReplacementFile::Outcome::kDone;
    if (!durable) {
        // One immediate second try. If it fails too, nameDurable tries again before each later
        // header write.
        durable = NOsAbstract::OSSyncDirectory(m_path);
        FT_LOG(kLogError, "FTDataFile::%s record.dat replaced but its directory did not sync, retried: %s", caller,
               durable ? "synced" : "failed");
    }
    FT_LOG(kLogTrace, "close recorddat");
    // The replacement's handle already holds the lock on the new record.dat; opening the
    // file again would leave a moment in which another engine could take it.
    FT_LOG(kLogTrace, "open recorddat");
    m_file.reset(replacement.release());
    // A power cut could still bring the old log back; no boundary of the new one may move
    // (so no write is acknowledged and no batch marked applied) until its name is on disk.
    m_nameUnsynced = !durable;
    return true;
}

// Returns at once unless an earlier replacement left its directory unsynced. The mark is cleared
// only by a successful sync, so a failed one is repeated at the next call.
bool FTDataFile::nameDurable() {
    if (!m_nameUnsynced) return true;
    if (!NOsAbstract::OSSyncDirectory(m_path)) return false;
    m_nameUnsynced = false;
    return true;
}

// A second call finds the file closed and returns kErrDataFileNoHandle.
int FTDataFile::unInit() {
    AutoCriticalSection guard(&m_lock);
    if (!m_file.isOpen()) return kErrDataFileNoHandle;
    FT_LOG(kLogTrace, "close recorddat");
    // The descriptor is gone even when close reports an error.
    if (!m_file.close()) {
        FT_LOG(kLogError, "FTDataFile::unInit exception = close failed, error code:%d",
               NOsAbstract::OSGetLastError());
        return kErrDataFileUnInit;
    }
    return kOk;
}

// Reads the version first, because it decides how many more header bytes belong to the file.
// m_header is assigned only after the whole header has decoded, so a failure leaves the previous
// values in place.
int FTDataFile::readHeader(FileHandle handle) {
    try {
        char bytes[tasklog::kHeaderFieldsSize];
        // Taken before decoding, because decodeHeader judges the offsets against the file's size.
        int64_t fileSize = NOsAbstract::OSGetFileSize(handle);
        NOsAbstract::OSSeekFile(handle, 0, NOsAbstract::kSeekBegin);
        if (NOsAbstract::OSReadFile(handle, bytes, 4) != 4) return kErrDataFileRead;
        const int32_t version = tasklog::getLe32(bytes);
        if (!tasklog::isKnownVersion(version)) return kErrDataFileFormat;
        // The version's own 4 bytes are already in the buffer, so only the remainder is read,
        // right behind them.
        const int rest = tasklog::headerFieldsSize(version) - 4;
        if (NOsAbstract::OSReadFile(handle, bytes + 4, rest) != rest) return kErrDataFileRead;
        tasklog::HeaderFields header;
        // Offsets are 32-bit; a longer old file cannot be described by them.
        if (!tasklog::decodeHeader(bytes, fileSize, header)) return kErrDataFileFormat;
        m_header.version = header.version;
        m_header.endSize = header.endSize;
        m_header.indexSeekSize = header.indexSeekSize;
        m_header.backendSeekSize = header.backendSeekSize;
        m_header.backupSeekSize = header.backupSeekSize;
        return kOk;
    } catch (const COSException& e) {
        return fileLayerFailure("readHeader", e);
    }
}

// Writes the full header block, with zeros after the fields, and returns the number of bytes
// written; createLog compares that with kHeaderSize. It does not sync, unlike flushIntoFile.
int64_t FTDataFile::writeHeaderAt(FileHandle handle, int32_t version, int32_t endSize, int32_t indexSeekSize,
                                  int32_t backendSeekSize, int32_t backupSeekSize) {
    char bytes[tasklog::kHeaderSize] = {};
    tasklog::putHeaderFields(bytes, version, endSize, indexSeekSize, backendSeekSize, backupSeekSize);
    NOsAbstract::OSSeekFile(handle, 0, NOsAbstract::kSeekBegin);
    return NOsAbstract::OSWriteFile(handle, bytes, tasklog::kHeaderSize);
}

// Rewrites the header fields from m_header and flushes the file. commitBoundary relies on this to
// make a moved offset permanent, so it refuses to write while the file's name is not durable.
int FTDataFile::flushIntoFile() {
    if (!m_file.isOpen()) {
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
        // Only the fields are rewritten; whatever lies behind them in the header block stays as it
        // is.
        tasklog::putHeaderFields(bytes, m_header.version, m_header.endSize, m_header.indexSeekSize, m_header.backendSeekSize, m_header.backupSeekSize);
        NOsAbstract::OSSeekFile(m_file.get(), 0, NOsAbstract::kSeekBegin);
        if (NOsAbstract::OSWriteFile(m_file.get(), bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes)) {
            return kErrDataFileWrite;
        }
        NOsAbstract::OSFlushFile(m_file.get());
        return kOk;
    } catch (const COSException& e) {
        return fileLayerFailure("writeHeader", e);
    }
}

// Moves one offset of m_header and writes the header. member must point into m_header, because
// flushIntoFile takes its values from there. If endSize goes from 500 to 700 and the write fails,
// it is set back to 500. The caller must hold m_lock.
int FTDataFile::commitBoundary(int32_t* member, int32_t value) {
    int32_t old = *member;
    *member = value;
    int rc = flushIntoFile();
    if (rc != kOk) {
        *member = old;
        // The failed write may have put the new value into the file, so the old header is written
        // again. The error returned is that of the first attempt.
        flushIntoFile();
    }
    return rc;
}

int FTDataFile::appendTask(FTTask* task) { return appendTasks(std::vector<FTTask*>{task}); }

int FTDataFile::appendTask(const FTTaskList& tasks) {
    std::vector<FTTask*> borrowed;
    borrowed.reserve(tasks.size());
    // The pointers are only borrowed; the list keeps ownership and must stay unchanged during the
    // call.
    for (const auto& task : tasks) borrowed.push_back(task.get());
    return appendTasks(borrowed);
}

// Writes the records from endSize on and only then moves endSize over them. Until that move the
// new bytes lie outside every region, so a failure before it adds no task to the log, and the next
// append starts at the same place.
int FTDataFile::appendTasks(const std::vector<FTTask*>& tasks) {
    AutoCriticalSection guard(&m_lock);
    if (!m_file.isOpen()) return kErrDataFileNoHandle;
    logOffsets(kLogTrace, "appendTask");
    // Older versions can be opened, but appends and region reads refuse them.
    if (m_header.version < tasklog::kVersionCurrent) {
        FT_LOG(kLogError, "FTDataFile::appendTask version(%d) is error", m_header.version);
        return kErrDataFileFormat;
    }
    try {
        int64_t fileSize = NOsAbstract::OSGetFileSize(m_file.get());
        if (!regionsValid(fileSize)) {
            FT_LOG(kLogError, "FTDataFile::appendTask offsets are damaged, fileSize = %lld",
                   static_cast<long long>(fileSize));
            return kErrDataFileFormat;
        }
    } catch (const COSException& e) {
        return fileLayerFailure("appendTask", e);
    }
    int written = writeTasks(m_file.get(), m_header.endSize, tasks);
    // A result of 0 counts as a failure too, so the boundary is not rewritten when nothing was
    // added.
    if (written <= 0) return kErrDataFileOperation;
    // With endSize at 1000 and 200 bytes written, the queued region now ends at 1200.
    int rc = commitBoundary(&m_header.endSize, m_header.endSize + written);
    if (rc == kOk) FT_LOG(kLogTrace, "FTDataFile::appendTask endsize:%d", m_header.endSize);
    return rc;
}

// The common gate of the region readers and counters: the file is open, its version is current and
// its offsets fit the file. It takes no lock itself; the callers already hold m_lock.
int FTDataFile::checkReadable(const char* name) {
    if (!m_file.isOpen()) return kErrDataFileNoHandle;
    logOffsets(kLogTrace, name);
    if (m_header.version < tasklog::kVersionCurrent) {
        FT_LOG(kLogError, "FTDataFile::%s version(%d) is error", name, m_header.version);
        return kErrDataFileFormat;
    }
    int64_t fileSize = 0;
    try {
        fileSize = NOsAbstract::OSGetFileSize(m_file.get());
    } catch (const COSException& e) {
        return fileLayerFailure(name, e);
    }
    // A damaged header would otherwise send the reader outside the file or across regions.
    if (!regionsValid(fileSize)) {
        FT_LOG(kLogError, "FTDataFile::%s offsets are damaged, fileSize = %lld", name,
               static_cast<long long>(fileSize));
        return kErrDataFileFormat;
    }
    return kOk;
}

// Three offsets and the end cut the log into adjoining half-open ranges. With backup 100, backend
// 300, index 450 and end 900, applied is 100 to 300, taken 300 to 450 and queued 450 to 900.
void FTDataFile::regionRange(Region region, int64_t& from, int64_t& to) const {
    switch (region) {
        case Region::kApplied: from = m_header.backupSeekSize; to = m_header.backendSeekSize; return;
        case Region::kTaken: from = m_header.backendSeekSize; to = m_header.indexSeekSize; return;
        // Leaves the switch for the assignments below it, so from and to are set on every path.
        case Region::kQueued: break;
    }
    from = m_header.indexSeekSize;
    to = m_header.endSize;
}

// Reads a whole region into fresh. Callers pass an empty list of their own, so that a failed read
// does not leave a partial result in the list they were given.
int FTDataFile::readRegion(const char* name, Region region, FTTaskList& fresh) {
    const int checked = checkReadable(name);
    if (checked != kOk) return checked;
    int64_t from = 0;
    int64_t to = 0;
    regionRange(region, from, to);
    return getTasks(from, to, fresh);
}

int FTDataFile::getIndexs(FTTaskList& tasks) {
    AutoCriticalSection guard(&m_lock);
    FTTaskList fresh;
    int rc = readRegion("getIndexs", Region::kQueued, fresh);
    // Replaces the caller's list, where getBackends and getBackups add to it. After an error the
    // list is unchanged.
    if (rc == kOk) tasks.swap(fresh);
    return rc;
}

int FTDataFile::appendRegion(const char* name, Region region, FTTaskList& tasks) {
    AutoCriticalSection guard(&m_lock);
    FTTaskList fresh;
    int rc = readRegion(name, region, fresh);
    // Moves the tasks to the end of the caller's list without copying them, and only after the
    // whole region was read.
    if (rc == kOk) tasks.splice(tasks.end(), fresh);
    return rc;
}

int FTDataFile::getBackends(FTTaskList& tasks) { return appendRegion("getBackends", Region::kTaken, tasks); }

int FTDataFile::getBackups(FTTaskList& tasks) { return appendRegion("getBackups", Region::kApplied, tasks); }

// Turns an offset within a region into file positions. In a region from 450 to 900, a skip of 100
// gives from = 550. The results are meant for use only when kOk is returned.
int FTDataFile::regionFrom(const char* name, Region region, int64_t skip, int64_t& from, int64_t& end) {
    const int checked = checkReadable(name);
    if (checked != kOk) return checked;
    int64_t start = 0;
    regionRange(region, start, end);
    from = start + skip;
    // A skip that lands exactly on the end is allowed and gives an empty range, so a reader that
    // has consumed the region gets no error.
    if (skip < 0 || from > end) {
        FT_LOG(kLogError, "FTDataFile::%s %lld bytes into the region are past its end", name,
               static_cast<long long>(skip));
        return kErrDataFileFormat;
    }
    return kOk;
}

// Reads part of a region, starting skip bytes into it and limited by want. The check and the read
// share one hold of m_lock, so the region cannot move between them. Here getTasks fills the
// caller's list directly.
int FTDataFile::readFrom(const char* name, Region region, int64_t skip, const QueuedRead& want, FTTaskList& tasks,
                         int64_t& bytes) {
    AutoCriticalSection guard(&m_lock);
    int64_t from = 0;
    int64_t end = 0;
    const int placed = regionFrom(name, region, skip, from, end);
    if (placed != kOk) return placed;
    int64_t consumed = 0;
    const int rc = getTasks(from, end, tasks, &want, &consumed);
    // bytes is set only on success, so a caller that adds it to its skip does not advance after a
    // failed read.
    if (rc == kOk) bytes = consumed;
    return rc;
}

int FTDataFile::readQueued(int64_t skip, const QueuedRead& want, FTTaskList& tasks, int64_t& bytes) {
    return readFrom("readQueued", Region::kQueued, skip, want, tasks, bytes);
}

int FTDataFile::readTaken(int64_t skip, const QueuedRead& want, FTTaskList& tasks, int64_t& bytes) {
    return readFrom("readTaken", Region::kTaken, skip, want, tasks, bytes);
}

int FTDataFile::readApplied(int64_t skip, const QueuedRead& want, FTTaskList& tasks, int64_t& bytes) {
    return readFrom("readApplied", Region::kApplied, skip, want, tasks, bytes);
}

// Counts from skip to the region's end with the same checks as readFrom, but through countFrames,
// which is given no task list to fill.
int FTDataFile::countIn(const char* name, Region region, int64_t skip, size_t& count) {
    AutoCriticalSection guard(&m_lock);
    int64_t from = 0;
    int64_t end = 0;
    const int placed = regionFrom(name, region, skip, from, end);
    if (placed != kOk) return placed;
    return countFrames(from, end, count);
}

int FTDataFile::countQueued(int64_t skip, size_t& count) { return countIn("countQueued", Region::kQueued, skip, count); }

// Has no skip parameter, unlike countQueued: the count starts at the first byte of the region.
int FTDataFile::countTaken(size_t& count) { return countIn("countTaken", Region::kTaken, 0, count); }

int FTDataFile::countApplied(size_t& count) { return countIn("countApplied", Region::kApplied, 0, count); }
