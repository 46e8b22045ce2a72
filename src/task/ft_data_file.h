// The crash-safe task log record.dat: every accepted write is appended here before the
// host is told, and the worker moves tasks between regions by rewriting header offsets.
// Every operation holds the object's (recursive) lock for its whole run, so callers'
// threads may append while the worker reads, moves boundaries and compacts.
#ifndef QUARNIX_TASK_FT_DATA_FILE_H
#define QUARNIX_TASK_FT_DATA_FILE_H

#include <cstdint>
#include <string>

#include "os/critical_section.h"
#include "os/file.h"
#include "task/ft_task.h"

class FTDataFile {
public:
    FTDataFile() = default;
    ~FTDataFile();
    FTDataFile(const FTDataFile&) = delete;
    FTDataFile& operator=(const FTDataFile&) = delete;

    // Opens or creates dataPath/record.dat and holds it with an exclusive advisory lock.
    // -901 when it cannot be opened or another engine holds it, -905 for an unknown
    // version, -907 for a header shorter than its version needs.
    int init(const std::u16string& dataPath);
    // -904 when not open, -902 on an I/O failure.
    int unInit();

    // Appends the records in list order and then the header that covers them; 0 once both
    // are on the disk. Nothing written (empty list, no task serialisable) gives -908.
    int appendTask(FTTask* task);
    int appendTask(const FTTaskList& tasks);

    // Region readers. getIndexs replaces the list's contents (it does not delete former
    // elements: pass an empty list); the other two append. On failure the list is
    // untouched and every task read is deleted.
    int getIndexs(FTTaskList& tasks);
    int getBackends(FTTaskList& tasks);
    int getBackups(FTTaskList& tasks);

    // Boundary moves; -905 without change when the new boundary breaks the region order.
    int convertIndexToBackend(int bytes);
    int convertBackendToBackup(int bytes);
    int resovleBackup();
    int convertBackupToBackend();
    // Size of the applied region in bytes, or a negative code.
    int getBackupSize();

    // Drops the done region once it holds at least m_minMergeSize bytes (-910 otherwise).
    int merge();
    // Forgets every task: the log becomes an empty current-version file.
    int clearData();
    // Rewrites a version-1 file in the current layout; 0 when already current.
    int convertVer0001ToCurVer();

    // Values of 0 or less are ignored: they would stall the copy loops.
    void setBlockSize(int bytes);
    void setMinMergeSize(int bytes);
    void setMaxWriteTaskCount(int count);

    // Copies of the header, for the engine's checks and for tests.
    int32_t getVersion();
    int32_t getEndSize();
    int32_t getIndexSeekSize();
    int32_t getBackendSeekSize();
    int32_t getBackupSeekSize();
    bool isOpen();

private:
    int readHeader();
    int writeHeader();
    int flushIntoFile();
    int writeTasks(int64_t position, const FTTaskList& tasks);
    int getTasks(int64_t from, int64_t to, FTTaskList& tasks);

    // Shared by the three region readers.
    int readRegion(const char* name, int64_t from, int64_t to, FTTaskList& fresh);
    // Shared by the boundary moves: version check, then flush the changed member, putting
    // it back when the header did not reach the disk.
    int moveBoundary(const char* name, int32_t* member, int32_t newValue, bool allowed, int64_t fileSize);
    // Whether the header's offsets keep the region order inside the file.
    bool regionsValid(int64_t fileSize) const;
    void logOffsets(int level, const char* format);
    std::u16string filePath(const char16_t* name) const;
    // Puts a complete, flushed, locked replacement file in place of record.dat by an atomic
    // rename and makes its handle the log's handle; on failure record.dat stays as it was.
    bool replaceWith(NOsAbstract::FileHandle replacement, const std::u16string& replacementPath,
                     const char* caller);
    // Creates (emptying) a replacement file and takes its lock; throws like the file layer.
    NOsAbstract::FileHandle createReplacement(const std::u16string& path);

    std::u16string m_path;
    CriticalSection m_lock;  // guards every member below and the file position
    NOsAbstract::FileHandle m_handle = NOsAbstract::kNoFileHandle;
    int32_t m_blockSize = 32768;
    int32_t m_minMergeSize = 5242880;
    int32_t m_maxWriteTaskCount = 1000;
    int32_t m_version = 0;
    int32_t m_endSize = 0;
    int32_t m_indexSeekSize = 0;
    int32_t m_backendSeekSize = 0;
    int32_t m_backupSeekSize = 0;
};

#endif
