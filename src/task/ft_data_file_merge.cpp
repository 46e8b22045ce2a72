// Task log: compaction, discarding and conversion of the older layout. Each builds a
// complete new file beside record.dat and swaps it in by one atomic rename.
#include <algorithm>
#include <vector>

#include "base/error_codes.h"
#include "os/log.h"
#include "task/ft_data_file.h"
#include "task/task_log_format.h"

using NOsAbstract::COSException;
using NOsAbstract::ReplacementFile;

namespace {
constexpr int kThrottleMilliseconds = 5;
}  // namespace

int FTDataFile::merge() { return compact(m_options.minMergeSize); }

// A minimum of 1 still refuses an empty done region. With 0, a log without any records would pass
// both size tests and be rewritten for nothing.
int FTDataFile::mergeAtStop() { return compact(1); }

// Copies the live bytes unchanged behind a new header, without decoding records. Until
// installReplacement succeeds, each return leaves m_header and record.dat as they were.
int FTDataFile::compact(int32_t minDead) {
    AutoCriticalSection guard(&m_lock);
    if (!m_file.isOpen()) return kErrDataFileNoHandle;
    logOffsets(kLogTrace, "merge");
    if (m_header.version < tasklog::kVersionCurrent) {
        FT_LOG(kLogError, "FTDataFile::merge version(%d) is error", m_header.version);
        return kErrDataFileFormat;
    }
    // Compacting copies the live part; waiting until the dead part is at least as large
    // keeps the total copied below the bytes ever appended, however long the backlog.
    const int32_t dead = m_header.backupSeekSize - tasklog::kHeaderSize;
    // With a 40-byte header, backupSeekSize 1040 means 1000 dead bytes. An endSize of 1840 leaves
    // 800 live bytes and passes the second test; 2140 leaves 1100 and is refused.
    if (dead < minDead || dead < m_header.endSize - m_header.backupSeekSize) return kErrMergeThresholdNotMet;

    ReplacementFile temp(recordPath(), filePath(tasklog::kTempFileName));
    try {
        // The shift and the copy length below make sense only for ordered offsets inside the file,
        // so this check has to come before them.
        if (!regionsValid(NOsAbstract::OSGetFileSize(m_file.get()))) {
            FT_LOG(kLogError, "FTDataFile::merge offsets are damaged");
            return kErrDataFileFormat;
        }
        // Zero or negative: the live part slides down to just behind the header, and each boundary
        // moves by the same distance. With a 40-byte header and backupSeekSize 1040 the shift is
        // -1000, so an indexSeekSize of 1440 becomes 440.
        int32_t shift = tasklog::kHeaderSize - m_header.backupSeekSize;
        int32_t endSize = m_header.endSize + shift;
        int32_t indexSeekSize = m_header.indexSeekSize + shift;
        int32_t backendSeekSize = m_header.backendSeekSize + shift;

        if (!temp.open()) {
            FT_LOG(kLogError, "FTDataFile::merge record_temp.dat is held by another process");
            return kErrDataFileOperation;
        }
        // The final offsets are known before any record is copied, so the header can go first. The
        // copy loop writes without seeking and relies on the position being left right behind it.
        if (writeHeaderAt(temp.handle(), tasklog::kVersionCurrent, endSize, indexSeekSize, backendSeekSize,
                          tasklog::kHeaderSize) != tasklog::kHeaderSize) {
            return kErrDataFileWrite;
        }
        int64_t remaining = static_cast<int64_t>(m_header.endSize) - m_header.backupSeekSize;
        // When only done records exist, remaining is 0: the buffer is empty, the loop is skipped
        // and the new log is just a header.
        std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(m_options.blockSize, remaining)));
        // Other operations share this handle and may have left its position anywhere. From here
        // on, the reads advance it by themselves.
        NOsAbstract::OSSeekFile(m_file.get(), m_header.backupSeekSize, NOsAbstract::kSeekBegin);
        while (remaining > 0) {
            int64_t piece = std::min<int64_t>(m_options.blockSize, remaining);
            int64_t got = NOsAbstract::OSReadFile(m_file.get(), buffer.data(), piece);
            // The range was checked against the file size, so a short read is an error and not a
            // normal end of file. Going on would leave the new file shorter than its header says.
            if (got != piece) {
                FT_LOG(kLogError, "FTDataFile::merge readFile size(%d) != blockSize(%d)", static_cast<int>(got),
                       static_cast<int>(piece));
                return kErrDataFileFormat;
            }
            if (NOsAbstract::OSWriteFile(temp.handle(), buffer.data(), piece) != piece) {
                FT_LOG(kLogError, "FTDataFile::merge writeFile size(%d) != blockSize(%d)", static_cast<int>(got),
                       static_cast<int>(piece));
                return kErrDataFileWrite;
            }
            remaining -= piece;
            // Spreads the disk load, at the cost of holding the lock longer: 5 MiB of live data in
            // 32768-byte blocks asks for 160 pauses, 0.8 seconds together.
            NOsAbstract::OSThrottleSleep(kThrottleMilliseconds);
        }
        // From here on m_file is the new file, where the old offsets would point at the wrong
        // records, so the members must follow before the lock is released.
        if (!installReplacement(temp, "merge")) return kErrDataFileOperation;
        m_header.endSize = endSize;
        m_header.indexSeekSize = indexSeekSize;
        m_header.backendSeekSize = backendSeekSize;
        m_header.backupSeekSize = tasklog::kHeaderSize;
        logOffsets(kLogTrace, "merge");
        return kOk;
    } catch (const COSException& e) {
        return fileLayerFailure("merge", e);
    }
}

// The empty log is built beside record.dat and renamed over it, so a stop leaves either
// the old log or a valid empty one, never a file without a header.
int FTDataFile::clearData() {
    AutoCriticalSection guard(&m_lock);
    if (!m_file.isOpen()) return kErrDataFileNoHandle;
    ReplacementFile temp(recordPath(), filePath(tasklog::kTempFileName));
    try {
        if (!temp.open()) {
            FT_LOG(kLogError, "FTDataFile::clearData record_temp.dat is held by another process");
            return kErrDataFileOperation;
        }
        // With all four offsets at the end of the header, each region is an empty range.
        if (writeHeaderAt(temp.handle(), tasklog::kVersionCurrent, tasklog::kHeaderSize, tasklog::kHeaderSize,
                          tasklog::kHeaderSize, tasklog::kHeaderSize) != tasklog::kHeaderSize) {
            return kErrDataFileWrite;
        }
        if (!installReplacement(temp, "clearData")) return kErrDataFileOperation;
        m_header.version = tasklog::kVersionCurrent;
        m_header.endSize = m_header.indexSeekSize = m_header.backendSeekSize = m_header.backupSeekSize = tasklog::kHeaderSize;
        logOffsets(kLogTrace, "clearData");
        return kOk;
    } catch (const COSException& e) {
        return fileLayerFailure("clearData", e);
    }
}

// Unlike compact, this reads the tasks of each region and serialises them again, so record sizes,
// and with them the boundaries, may change. A current log returns before any file is touched.
int FTDataFile::convertVer0001ToCurVer() {
    AutoCriticalSection guard(&m_lock);
    if (!m_file.isOpen()) return kErrDataFileNoHandle;
    logOffsets(kLogTrace, "convertVer0001ToCurVer");
    if (m_header.version == tasklog::kVersionCurrent) return kOk;
    if (m_header.version != tasklog::kVersionOld) {
        FT_LOG(kLogError, "FTDataFile::convertVer0001ToCurVer unknow version");
        return kErrDataFileFormat;
    }
    ReplacementFile converted(recordPath(), filePath(tasklog::kConvertFileName));
    try {
        if (!regionsValid(NOsAbstract::OSGetFileSize(m_file.get()))) {
            FT_LOG(kLogError, "FTDataFile::convertVer0001ToCurVer offsets are damaged");
            return kErrDataFileFormat;
        }
        // Clears away the leftover of an earlier conversion that did not finish. It has to happen
        // before open, after which the path names the file being built.
        if (NOsAbstract::OSPathExists(converted.tempPath())) {
            NOsAbstract::OSRemoveFile(converted.tempPath());
            FT_LOG(kLogProgress, "FTDataFile::convertVer0001ToCurVer delete recordconvert file");
        }
        if (!converted.open()) {
            FT_LOG(kLogError, "FTDataFile::convertVer0001ToCurVer recordconvert.dat is held by another process");
            return kErrDataFileOperation;
        }
        // Placeholder that reserves the header's space: the offsets are not known until the
        // records are written. record.dat still holds the old log, so a stop in between loses
        // nothing.
        if (writeHeaderAt(converted.handle(), tasklog::kVersionCurrent, 0, 0, 0, 0) != tasklog::kHeaderSize) {
            return kErrDataFileWrite;
        }
        int32_t endSize = tasklog::kHeaderSize;
        int32_t indexSeekSize = tasklog::kHeaderSize;
        int32_t backendSeekSize = tasklog::kHeaderSize;
        // Applied, taken and queued regions in file order; the done region is dropped.
        const int64_t ranges[3][2] = {{m_header.backupSeekSize, m_header.backendSeekSize},
                                      {m_header.backendSeekSize, m_header.indexSeekSize},
                                      {m_header.indexSeekSize, m_header.endSize}};
        for (int region = 0; region < 3; ++region) {
            // Owns the tasks of one region for one pass; borrowed only points into it, so both
            // must live until writeTasks returns.
            FTTaskList tasks;
            int rc = getTasks(ranges[region][0], ranges[region][1], tasks);
            if (rc != kOk) return rc;
            std::vector<FTTask*> borrowed;
            for (const auto& task : tasks) {
                // The cast is unchecked and relies on each task with this operation being an
                // FTDataPathTask. The path is emptied before writing, so the converted record
                // carries none.
                if (task->getOperation() == kOpRemoveAccount) static_cast<FTDataPathTask&>(*task).setDataPath(u"");
                borrowed.push_back(task.get());
            }
            int written = writeTasks(converted.handle(), endSize, borrowed);
            if (written < 0) return written;
            // Counts the bytes really written, not the old region sizes, because writeTasks leaves
            // out tasks it cannot serialise. If the regions take 100, 50 and 200 bytes behind a
            // 40-byte header, backendSeekSize ends at 140, indexSeekSize at 190 and endSize at
            // 390.
            endSize += written;
            if (region < 2) indexSeekSize += written;
            if (region < 1) backendSeekSize += written;
        }
        // Replaces the placeholder and must come before the install, or record.dat would get a
        // header whose offsets are all 0. The done region starts out empty.
        if (writeHeaderAt(converted.handle(), tasklog::kVersionCurrent, endSize, indexSeekSize, backendSeekSize,
                          tasklog::kHeaderSize) != tasklog::kHeaderSize) {
            return kErrDataFileWrite;
        }
        if (!installReplacement(converted, "convertVer0001ToCurVer")) return kErrDataFileOperation;
        // The version changes together with the offsets and only after the swap, so a failed
        // conversion leaves the log marked as old and can be tried again.
        m_header.version = tasklog::kVersionCurrent;
        m_header.endSize = endSize;
        m_header.indexSeekSize = indexSeekSize;
        m_header.backendSeekSize = backendSeekSize;
        m_header.backupSeekSize = tasklog::kHeaderSize;
        return kOk;
    } catch (const COSException& e) {
        return fileLayerFailure("convertVer0001ToVer1000", e);
    }
}
