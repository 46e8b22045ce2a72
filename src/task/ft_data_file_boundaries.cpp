// Task log: the region boundary moves, which rewrite only the first 20 header bytes.
#include <limits>

#include "base/error_codes.h"
#include "os/log.h"
#include "task/ft_data_file.h"
#include "task/task_log_format.h"

using NOsAbstract::COSException;

namespace {

// Used for log arguments only: the offsets are worked out in 64 bits but printed with %d, so
// 3,000,000,000 is logged as 2147483647 instead of a wrapped negative number.
int clampInt(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int>(value);
}

}  // namespace

// Holds the lock from the version check until move returns, so the header fields the lambda
// compares cannot change before it commits them. move gets the current file size and returns the
// result code; a refusal passes through unchanged.
template <typename Move>
int FTDataFile::moveBoundary(const char* name, Move move) {
    AutoCriticalSection guard(&m_lock);
    if (!m_file.isOpen()) return kErrDataFileNoHandle;
    logOffsets(kLogTrace, name);
    if (m_header.version < tasklog::kVersionCurrent) {
        FT_LOG(kLogError, "FTDataFile::%s version(%d) is error", name, m_header.version);
        return kErrDataFileFormat;
    }
    try {
        // The size query sits inside the try as well, so a file layer failure there comes back as
        // a code and no exception leaves the boundary moves.
        const int rc = move(NOsAbstract::OSGetFileSize(m_file.get()));
        logOffsets(kLogTrace, name);
        return rc;
    } catch (const COSException& e) {
        return fileLayerFailure(name, e);
    }
}

// A negative byte count is refused as well: it would move a boundary back across the one
// below it.
int FTDataFile::convertIndexToBackend(int bytes) {
    return moveBoundary("convertIndexToBackend", [&](int64_t fileSize) {
        // Widened before adding, so a large count cannot overflow. With indexSeekSize 100 and
        // endSize 300, 120 bytes give 220 and hand the first 120 queued bytes to the taken region;
        // 201 bytes give 301 and are refused. Record frames are not looked at, so bytes must end
        // on a record boundary.
        const int64_t value = static_cast<int64_t>(m_header.indexSeekSize) + bytes;
        if (bytes < 0 || value > m_header.endSize || m_header.endSize > fileSize) {
            FT_LOG(kLogError, "FTDataFile::convertIndexToBackend indexSeekSize(%d) > fileSize(%d)", clampInt(value),
                   clampInt(fileSize));
            return kErrDataFileFormat;
        }
        return commitBoundary(&m_header.indexSeekSize, static_cast<int32_t>(value));
    });
}

int FTDataFile::convertBackendToBackup(int bytes) {
    return moveBoundary("convertBackendToBackup", [&](int64_t fileSize) {
        const int64_t value = static_cast<int64_t>(m_header.backendSeekSize) + bytes;
        // The applied region can grow only over the taken one: with backendSeekSize 100 and
        // indexSeekSize 220, 120 bytes empty the taken region and 121 are refused.
        if (bytes < 0 || value > m_header.endSize || m_header.endSize > fileSize || value > m_header.indexSeekSize) {
            FT_LOG(kLogError, "FTDataFile::convertBackendToBackup backendSeekSize = %d && indexSeekSize = %d && "
                   "fileSize = %d", clampInt(value), m_header.indexSeekSize, clampInt(fileSize));
            return kErrDataFileFormat;
        }
        return commitBoundary(&m_header.backendSeekSize, static_cast<int32_t>(value));
    });
}

int FTDataFile::resovleBackup() {
    return moveBoundary("resovleBackup", [&](int64_t fileSize) {
        if (m_header.backendSeekSize > m_header.endSize || m_header.endSize > fileSize) {
            FT_LOG(kLogError, "FTDataFile::resovleBackup backendSeekSize(%d) > fileSize(%d)", m_header.backendSeekSize,
                   clampInt(fileSize));
            return kErrDataFileFormat;
        }
        // Joins the whole applied region to the done one, leaving it empty. The records stay in
        // the file until a compaction drops them.
        return commitBoundary(&m_header.backupSeekSize, m_header.backendSeekSize);
    });
}

int FTDataFile::convertBackupToBackend() {
    return moveBoundary("convertBackupToBackend", [&](int64_t fileSize) {
        if (m_header.backupSeekSize > m_header.endSize || m_header.endSize > fileSize) {
            FT_LOG(kLogError, "FTDataFile::convertBackupToBackend backendSeekSize(%d) > fileSize(%d)",
                   m_header.backupSeekSize, clampInt(fileSize));
            return kErrDataFileFormat;
        }
        // Pulls the boundary back so the applied records become the front of the taken region
        // again, in their old order: with backupSeekSize 40 and backendSeekSize 100, 60 bytes
        // return.
        return commitBoundary(&m_header.backendSeekSize, m_header.backupSeekSize);
    });
}

int FTDataFile::getBackupSize() {
    AutoCriticalSection guard(&m_lock);
    if (!m_file.isOpen()) return kErrDataFileNoHandle;
    logOffsets(kLogTrace, "getBackupSize");
    if (m_header.version < tasklog::kVersionCurrent) {
        FT_LOG(kLogError, "FTDataFile::getBackupSize version(%d) is error", m_header.version);
        return kErrDataFileFormat;
    }
    // Offsets of a damaged header may lie anywhere in the int range.
    const int64_t size = static_cast<int64_t>(m_header.backendSeekSize) - m_header.backupSeekSize;
    // Errors share the return value as negative codes, so a negative difference must not get out
    // as a size.
    if (size < 0 || size > std::numeric_limits<int32_t>::max()) {
        FT_LOG(kLogError, "FTDataFile::getBackupSize offsets are damaged");
        return kErrDataFileFormat;
    }
    return static_cast<int>(size);
}

// The copy is made under the lock, so its offsets belong together, but another thread may move
// them once it is returned.
tasklog::HeaderFields FTDataFile::header() {
    AutoCriticalSection guard(&m_lock);
    return m_header;
}

TaskLogOptions FTDataFile::options() {
    AutoCriticalSection guard(&m_lock);
    return m_options;
}

bool FTDataFile::isOpen() {
    AutoCriticalSection guard(&m_lock);
    return m_file.isOpen();
}
