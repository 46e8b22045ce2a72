// The crash-safe task log record.dat: every accepted write is appended here before the
// host is told, and the worker moves tasks between regions by rewriting header offsets.
// Every operation holds the object's (recursive) lock for its whole run, so callers'
// threads may append while the worker reads, moves boundaries and compacts.
#ifndef QUARNIX_TASK_FT_DATA_FILE_H
#define QUARNIX_TASK_FT_DATA_FILE_H

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "os/critical_section.h"
#include "os/file.h"
#include "os/file_guard.h"
#include "os/replacement_file.h"
#include "task/ft_task.h"
#include "task/task_log_format.h"

// What FTDataFile::initRepairing found in a damaged log and what it kept.
struct TaskLogRepair {
    bool repaired = false;
    bool headerRebuilt = false;   // at least one region boundary came from the scan
    int kept[3] = {0, 0, 0};      // records kept in the applied, taken and queued regions
    int sizesRepaired = 0;        // records kept whose size field was wrong
    int damagedRanges = 0;        // stretches that held no whole record
    int64_t damagedBytes = 0;
    std::u16string setAsidePath;  // the damaged file, kept as it was
    int keptTotal() const { return kept[0] + kept[1] + kept[2]; }
};

// The log's limits, given when it is opened. A block size or task count of 0 or less (it
// would stall the write and copy loops) and a negative merge size keep the default.
struct TaskLogOptions {
    int32_t blockSize = 32768;           // bytes copied per step of a compaction
    int32_t minMergeSize = 5242880;      // the done region compacts from this size on
    int32_t maxWriteTaskCount = 1000;    // records per write of an append
};

// How much FTDataFile::readQueued reads: records in log order until at least tasks of them
// and at least bytes of records are read, never more than maxTasks.
struct QueuedRead {
    size_t tasks = 0;
    int64_t bytes = 0;
    size_t maxTasks = std::numeric_limits<size_t>::max();
};

class FTDataFile {
public:
    FTDataFile() = default;
    ~FTDataFile();
    FTDataFile(const FTDataFile&) = delete;
    FTDataFile& operator=(const FTDataFile&) = delete;

    // Opens or creates dataPath/record.dat and holds it with an exclusive advisory lock.
    // -901 when it cannot be opened or another engine holds it, -905 for an unknown
    // version, -907 for a header shorter than its version needs.
    int init(const std::u16string& dataPath, const TaskLogOptions& options = TaskLogOptions());
    // init for the engine's start: a log whose header or records are damaged is first
    // rebuilt from the records that read whole (task/task_log_scan.h has the rule), in
    // order and in their regions, and the damaged file is kept beside it as
    // record.dat.damaged-<seconds since 1970>. repair says what was kept. -906 when the
    // damaged file cannot be kept aside (nothing is changed then); otherwise as init.
    int initRepairing(const std::u16string& dataPath, TaskLogRepair& repair,
                      const TaskLogOptions& options = TaskLogOptions());
    // -904 when not open, -902 on an I/O failure.
    int unInit();

    // Appends the records in list order and then the header that covers them; 0 once both
    // are on the disk. Nothing written (empty list, no task serialisable) gives -908. The
    // tasks stay the caller's.
    int appendTask(FTTask* task);
    int appendTask(const FTTaskList& tasks);

    // Region readers. getIndexs replaces the list's contents; the other two append. On
    // failure the list is untouched.
    int getIndexs(FTTaskList& tasks);
    int getBackends(FTTaskList& tasks);
    int getBackups(FTTaskList& tasks);
    // The queued records that start skip bytes after the queued region's start, as much
    // as want asks (at least one while any is there), appended to tasks; bytes is set to
    // the bytes of their records. -905 when skip is not inside the region. On failure
    // nothing is appended. The offset is relative, so a compaction in between moves
    // nothing for the caller.
    int readQueued(int64_t skip, const QueuedRead& want, FTTaskList& tasks, int64_t& bytes);
    // The same over the taken region (a replay reads it back piece by piece this way) and
    // the applied region.
    int readTaken(int64_t skip, const QueuedRead& want, FTTaskList& tasks, int64_t& bytes);
    int readApplied(int64_t skip, const QueuedRead& want, FTTaskList& tasks, int64_t& bytes);
    // The records of a region from skip bytes after its start, counted by their frames
    // alone (nothing is built): -905 when a frame does not fit the region.
    int countQueued(int64_t skip, size_t& count);
    int countTaken(size_t& count);
    int countApplied(size_t& count);

    // Boundary moves; -905 without change when the new boundary breaks the region order.
    int convertIndexToBackend(int bytes);
    int convertBackendToBackup(int bytes);
    int resovleBackup();
    int convertBackupToBackend();
    // Size of the applied region in bytes, or a negative code.
    int getBackupSize();

    // Drops the done region once it holds at least m_minMergeSize bytes and at least as
    // many bytes as the live part after it (-910 otherwise).
    int merge();
    // The same at a clean stop, whatever MinMergeSize says, as long as the done region is
    // at least as large as the rest: the next start then reads only what still counts.
    int mergeAtStop();
    // Forgets every task: the log becomes an empty current-version file.
    int clearData();
    // Rewrites a version-1 file in the current layout; 0 when already current.
    int convertVer0001ToCurVer();

    // Moves dataPath/record.dat (not open) aside as record.dat.damaged-<seconds>; the new
    // name, or "" when it could not be moved and was removed instead.
    static std::u16string setAside(const std::u16string& dataPath);
    // dataPath/record.dat.
    static std::u16string recordFilePath(const std::u16string& dataPath);

    // A copy of the header's fields, for the engine's checks and for tests.
    tasklog::HeaderFields header();
    // The limits the log was opened with.
    TaskLogOptions options();
    bool isOpen();

private:
    // merge and mergeAtStop: compacts once the done region is at least minDead bytes.
    int compact(int32_t minDead);
    int open(const std::u16string& dataPath, const TaskLogOptions& options, TaskLogRepair* repair);
    // The scan and rebuild of initRepairing on the open, locked m_file.
    int repairOpenLog(TaskLogRepair& repair);
    int keepDamagedCopy(const std::string& bytes, TaskLogRepair& repair);
    // A name beside record.dat for a damaged copy that is not taken yet (attempt 0, 1, ...).
    static std::u16string damagedName(const std::u16string& dataPath, int attempt);
    // One failure of the file layer: logged with where it happened, turned into -908.
    static int fileLayerFailure(const char* where, const NOsAbstract::COSException& e);
    // The checks every boundary move starts with; then move() runs under the file
    // layer's guard.
    template <typename Move>
    int moveBoundary(const char* name, Move move);
    // Reads the header of handle into the members; they are left alone on failure.
    int readHeader(NOsAbstract::FileHandle handle);
    int flushIntoFile();
    // Records of the tasks at position of handle, flushed; the byte count written or a
    // negative code. A task that cannot be serialised is left out.
    int appendTasks(const std::vector<FTTask*>& tasks);
    int writeTasks(NOsAbstract::FileHandle handle, int64_t position, const std::vector<FTTask*>& tasks);
    // Tasks of the records in [from, to) of record.dat appended to tasks (only as many as
    // stop asks for, when given; consumed gets the bytes read); on failure nothing is
    // appended.
    int getTasks(int64_t from, int64_t to, FTTaskList& tasks, const QueuedRead* stop = nullptr,
                 int64_t* consumed = nullptr);
    // The frames of the records in [from, to) of record.dat, counted.
    int countFrames(int64_t from, int64_t to, size_t& count);

    enum class Region { kApplied, kTaken, kQueued };
    // The three region readers differ only in their range and in what they do with it.
    int readRegion(const char* name, Region region, FTTaskList& fresh);
    // The checks of every region reader: open, current version, offsets that fit the file.
    int checkReadable(const char* name);
    // Reads a region and appends its tasks to the caller's list, which keeps what it held.
    int appendRegion(const char* name, Region region, FTTaskList& tasks);
    // The region's records from skip bytes after its start, as readQueued describes.
    int readFrom(const char* name, Region region, int64_t skip, const QueuedRead& want, FTTaskList& tasks,
                 int64_t& bytes);
    int countIn(const char* name, Region region, int64_t skip, size_t& count);
    // Requires m_lock. Where skip bytes into region lie, and the region's end; -905 (logged
    // under name) when that is past the end.
    int regionFrom(const char* name, Region region, int64_t skip, int64_t& from, int64_t& end);
    // [from, to) of a region in record.dat, from the header.
    void regionRange(Region region, int64_t& from, int64_t& to) const;
    // Sets one header offset and flushes the header; when the flush fails, the old value
    // is put back (in memory and, as far as possible, in the file) so that no later
    // header can make the refused change take effect after all.
    int commitBoundary(int32_t* member, int32_t value);
    // Whether the header's offsets keep the region order inside a file of that size.
    bool regionsValid(int64_t fileSize) const;
    void logOffsets(int level, const char* name);
    std::u16string filePath(const char16_t* name) const;
    // Creates the log when record.dat is missing: the header is written to a locked
    // temporary file that is then renamed into place, so a stop never leaves a
    // header-less record.dat behind.
    int createLog(const std::u16string& file);
    std::u16string recordPath() const { return recordFilePath(m_path); }
    // Commits a complete replacement over record.dat and makes its handle the log's
    // handle, so the lock is never let go; on failure record.dat stays as it was. True once
    // record.dat names the replacement, even when its directory did not sync (see
    // nameDurable). Throws like the file layer.
    bool installReplacement(NOsAbstract::ReplacementFile& replacement, const char* caller);
    // Writes a 40-byte current-layout header at offset 0 of handle; throws like the file layer.
    static int64_t writeHeaderAt(NOsAbstract::FileHandle handle, int32_t version, int32_t endSize,
                                 int32_t indexSeekSize, int32_t backendSeekSize, int32_t backupSeekSize);

    // Whether record.dat's name is on disk: after a replacement whose directory fsync
    // failed it is synced again before anything is appended.
    bool nameDurable();

    std::u16string m_path;
    bool m_nameUnsynced = false;
    CriticalSection m_lock;  // guards every member below and the file position
    NOsAbstract::FileGuard m_file;
    TaskLogOptions m_options;
    tasklog::HeaderFields m_header{0, 0, 0, 0, 0};
};

#endif
