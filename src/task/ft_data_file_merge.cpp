// Task log: compaction, discarding and conversion of the older layout. Each builds a
// complete new file beside record.dat and swaps it in by one atomic rename.
#include <algorithm>
#include <vector>

#include "api/error_codes.h"
#include "os/log.h"
#include "task/ft_data_file.h"
#include "task/task_log_format.h"

using NOsAbstract::COSException;
using NOsAbstract::FileHandle;
using NOsAbstract::kNoFileHandle;

namespace {

const char16_t kTempFile[] = u"record_temp.dat";
const char16_t kConvertFile[] = u"recordconvert.dat";
constexpr int kThrottleMilliseconds = 5;

void discard(FileHandle& handle, const std::u16string& path) {
    if (handle == kNoFileHandle) return;
    NOsAbstract::OSCloseFile(handle);
    NOsAbstract::OSRemoveFile(path);
    handle = kNoFileHandle;
}

void deleteAll(FTTaskList& tasks) {
    for (FTTask* task : tasks) delete task;
    tasks.clear();
}

}  // namespace

int FTDataFile::merge() {
    AutoCriticalSection guard(&m_lock);
    if (m_handle == kNoFileHandle) return kErrDataFileNoHandle;
    logOffsets(kLogTrace, "merge");
    if (m_version < tasklog::kVersionCurrent) {
        FT_LOG(kLogError, "FTDataFile::merge version(%d) is error", m_version);
        return kErrDataFileFormat;
    }
    // Compacting copies the live part; waiting until the dead part is at least as large
    // keeps the total copied below the bytes ever appended, however long the backlog.
    const int32_t dead = m_backupSeekSize - tasklog::kHeaderSize;
    if (dead < m_minMergeSize || dead < m_endSize - m_backupSeekSize) return kErrMergeThresholdNotMet;

    std::u16string tempPath = filePath(kTempFile);
    FileHandle temp = kNoFileHandle;
    try {
        if (!regionsValid(NOsAbstract::OSGetFileSize(m_handle))) {
            FT_LOG(kLogError, "FTDataFile::merge offsets are damaged");
            return kErrDataFileFormat;
        }
        int32_t shift = tasklog::kHeaderSize - m_backupSeekSize;
        int32_t endSize = m_endSize + shift;
        int32_t indexSeekSize = m_indexSeekSize + shift;
        int32_t backendSeekSize = m_backendSeekSize + shift;

        temp = createReplacement(tempPath);
        if (temp == kNoFileHandle) {
            FT_LOG(kLogError, "FTDataFile::merge record_temp.dat is held by another process");
            return kErrDataFileOperation;
        }
        if (writeHeaderAt(temp, tasklog::kVersionCurrent, endSize, indexSeekSize, backendSeekSize,
                          tasklog::kHeaderSize) != tasklog::kHeaderSize) {
            discard(temp, tempPath);
            return kErrDataFileWrite;
        }
        int64_t remaining = static_cast<int64_t>(m_endSize) - m_backupSeekSize;
        std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(m_blockSize, remaining)));
        NOsAbstract::OSSeekFile(m_handle, m_backupSeekSize, NOsAbstract::kSeekBegin);
        while (remaining > 0) {
            int64_t piece = std::min<int64_t>(m_blockSize, remaining);
            int64_t got = NOsAbstract::OSReadFile(m_handle, buffer.data(), piece);
            if (got != piece) {
                FT_LOG(kLogError, "FTDataFile::merge readFile size(%d) != blockSize(%d)", static_cast<int>(got),
                       static_cast<int>(piece));
                discard(temp, tempPath);
                return kErrDataFileFormat;
            }
            if (NOsAbstract::OSWriteFile(temp, buffer.data(), piece) != piece) {
                FT_LOG(kLogError, "FTDataFile::merge writeFile size(%d) != blockSize(%d)", static_cast<int>(got),
                       static_cast<int>(piece));
                discard(temp, tempPath);
                return kErrDataFileWrite;
            }
            remaining -= piece;
            NOsAbstract::OSThrottleSleep(kThrottleMilliseconds);
        }
        NOsAbstract::OSFlushFile(temp);
        if (!replaceWith(temp, tempPath, "merge")) return kErrDataFileOperation;
        m_endSize = endSize;
        m_indexSeekSize = indexSeekSize;
        m_backendSeekSize = backendSeekSize;
        m_backupSeekSize = tasklog::kHeaderSize;
        logOffsets(kLogTrace, "merge");
        return kOk;
    } catch (const COSException& e) {
        FT_LOG(kLogError, "FTDataFile::merge exception = %s", e.description().c_str());
        discard(temp, tempPath);
        return kErrDataFileOperation;
    }
}

// The empty log is built beside record.dat and renamed over it, so a stop leaves either
// the old log or a valid empty one, never a file without a header.
int FTDataFile::clearData() {
    AutoCriticalSection guard(&m_lock);
    if (m_handle == kNoFileHandle) return kErrDataFileNoHandle;
    std::u16string tempPath = filePath(kTempFile);
    FileHandle temp = kNoFileHandle;
    try {
        temp = createReplacement(tempPath);
        if (temp == kNoFileHandle) {
            FT_LOG(kLogError, "FTDataFile::clearData record_temp.dat is held by another process");
            return kErrDataFileOperation;
        }
        if (writeHeaderAt(temp, tasklog::kVersionCurrent, tasklog::kHeaderSize, tasklog::kHeaderSize,
                          tasklog::kHeaderSize, tasklog::kHeaderSize) != tasklog::kHeaderSize) {
            discard(temp, tempPath);
            return kErrDataFileWrite;
        }
        NOsAbstract::OSFlushFile(temp);
        if (!replaceWith(temp, tempPath, "clearData")) return kErrDataFileOperation;
        m_version = tasklog::kVersionCurrent;
        m_endSize = m_indexSeekSize = m_backendSeekSize = m_backupSeekSize = tasklog::kHeaderSize;
        logOffsets(kLogTrace, "clearData");
        return kOk;
    } catch (const COSException& e) {
        FT_LOG(kLogError, "FTDataFile::clearData exception = %s", e.description().c_str());
        discard(temp, tempPath);
        return kErrDataFileOperation;
    }
}

int FTDataFile::convertVer0001ToCurVer() {
    AutoCriticalSection guard(&m_lock);
    if (m_handle == kNoFileHandle) return kErrDataFileNoHandle;
    logOffsets(kLogTrace, "convertVer0001ToCurVer");
    if (m_version == tasklog::kVersionCurrent) return kOk;
    if (m_version != tasklog::kVersionOld) {
        FT_LOG(kLogError, "FTDataFile::convertVer0001ToCurVer unknow version");
        return kErrDataFileFormat;
    }
    std::u16string convertPath = filePath(kConvertFile);
    FileHandle converted = kNoFileHandle;
    try {
        if (!regionsValid(NOsAbstract::OSGetFileSize(m_handle))) {
            FT_LOG(kLogError, "FTDataFile::convertVer0001ToCurVer offsets are damaged");
            return kErrDataFileFormat;
        }
        if (NOsAbstract::OSPathExists(convertPath)) {
            NOsAbstract::OSRemoveFile(convertPath);
            FT_LOG(kLogProgress, "FTDataFile::convertVer0001ToCurVer delete recordconvert file");
        }
        converted = createReplacement(convertPath);
        if (converted == kNoFileHandle) {
            FT_LOG(kLogError, "FTDataFile::convertVer0001ToCurVer recordconvert.dat is held by another process");
            return kErrDataFileOperation;
        }
        if (writeHeaderAt(converted, tasklog::kVersionCurrent, 0, 0, 0, 0) != tasklog::kHeaderSize) {
            discard(converted, convertPath);
            return kErrDataFileWrite;
        }
        int32_t endSize = tasklog::kHeaderSize;
        int32_t indexSeekSize = tasklog::kHeaderSize;
        int32_t backendSeekSize = tasklog::kHeaderSize;
        // Applied, taken and queued regions in file order; the done region is dropped.
        const int64_t ranges[3][2] = {{m_backupSeekSize, m_backendSeekSize},
                                      {m_backendSeekSize, m_indexSeekSize},
                                      {m_indexSeekSize, m_endSize}};
        for (int region = 0; region < 3; ++region) {
            FTTaskList tasks;
            int rc = getTasks(ranges[region][0], ranges[region][1], tasks);
            if (rc != kOk) {
                discard(converted, convertPath);
                return rc;
            }
            for (FTTask* task : tasks) {
                if (task->getOperation() == kOpRemoveAccount) static_cast<FTDataPathTask*>(task)->setDataPath(u"");
            }
            int written = writeTasks(converted, endSize, tasks);
            deleteAll(tasks);
            if (written < 0) {
                discard(converted, convertPath);
                return written;
            }
            endSize += written;
            if (region < 2) indexSeekSize += written;
            if (region < 1) backendSeekSize += written;
        }
        if (writeHeaderAt(converted, tasklog::kVersionCurrent, endSize, indexSeekSize, backendSeekSize,
                          tasklog::kHeaderSize) != tasklog::kHeaderSize) {
            discard(converted, convertPath);
            return kErrDataFileWrite;
        }
        NOsAbstract::OSFlushFile(converted);
        if (!replaceWith(converted, convertPath, "convertVer0001ToCurVer")) return kErrDataFileOperation;
        m_version = tasklog::kVersionCurrent;
        m_endSize = endSize;
        m_indexSeekSize = indexSeekSize;
        m_backendSeekSize = backendSeekSize;
        m_backupSeekSize = tasklog::kHeaderSize;
        return kOk;
    } catch (const COSException& e) {
        FT_LOG(kLogError, "FTDataFile::convertVer0001ToVer1000 exception = %s", e.description().c_str());
        discard(converted, convertPath);
        return kErrDataFileOperation;
    }
}
