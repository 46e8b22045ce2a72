// Directory-level file operations on top of the NOsAbstract file interface.
#include "os/ft_util.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <list>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "os/file_guard.h"
#include "os/io_policy.h"
#include "os/log.h"
#include "os/path.h"
#include "os/retry_budget.h"
#include "os/text_convert.h"

using namespace NOsAbstract;

namespace {

// With throttling on, a file of 1 MiB is copied in 32 chunks and so pauses for about 160 ms in
// all.
constexpr int kCopyChunkBytes = 32768;
constexpr int kCopyChunkPauseMilliseconds = 5;

// Copies from wherever the handles stand, without seeking, so both must be freshly opened. A
// failure part way leaves the destination cut or incomplete, as its old content goes first. A
// COSException from a file call passes through to copyFile, which turns it into an error code.
int copyOpenFiles(FileHandle destination, FileHandle source) {
    // The destination is opened without truncation (it may be held by another reader);
    // a longer old file must not keep its tail.
    OSTruncateFile(destination, 0);
    // The size is taken once: bytes appended to the source during the copy are left out, while a
    // source that shrinks ends in a short read and an error.
    int64_t remaining = OSGetFileSize(source);
    std::vector<char> buffer(kCopyChunkBytes);
    while (remaining > 0) {
        OSThrottleSleep(kCopyChunkPauseMilliseconds);
        // The last chunk takes what is left: 70000 bytes go as 32768, 32768 and 4464.
        int chunk = static_cast<int>(std::min<int64_t>(remaining, kCopyChunkBytes));
        int64_t got = OSReadFile(source, buffer.data(), chunk);
        if (got != chunk) {
            FT_LOG(kLogError, "read len:%d not equal to copy len:%d", static_cast<int>(got), chunk);
            return kErrCopyingFileFailed;
        }
        OSWriteFile(destination, buffer.data(), chunk);
        remaining -= chunk;
    }
    OSFlushFile(destination);
    return kOk;
}

}  // namespace

// The guards stand outside the try block, so every return and the catch branch leave with both
// handles closed.
int FTUtil::copyFile(const std::u16string& destination, const std::u16string& source) {
    FileGuard in;
    FileGuard out;
    try {
        // The source is opened first: if that throws, the destination has been neither created nor
        // emptied.
        in.reset(OSOpenFileW(source, false, false, true));
        out.reset(openOrCreateWithRetry(destination));
        if (out.get() == kNoFileHandle) return kErrDataFileOperation;
        // Truncating the destination would erase the source.
        if (OSSameFile(in.get(), out.get())) return kOk;
        int result = copyOpenFiles(out.get(), in.get());
        if (result != kOk) return result;
        // Closed by hand because the guard's destructor drops the result of the close, and an
        // error reported only then would be lost. The guard has given up the handle by now, so it
        // is not closed twice.
        if (!out.close()) {
            FT_LOG(kLogError, "io error code:%d", OSGetLastError());
            return kErrCopyingFileFailed;
        }
        return kOk;
    } catch (const COSException&) {
        FT_LOG(kLogError, "io error code:%d", OSGetLastError());
        return kErrCopyingFileFailed;
    }
}

int FTUtil::renameFile(const std::u16string& destination, const std::u16string& source) {
    if (OSRenameNoReplace(source, destination)) return kOk;
    // Taken before logging, which makes calls of its own that could replace the error.
    int error = OSGetLastError();
    FT_LOG(kLogError, "rename failed, return code:%d,last error code:%d", -1, error);
    return kErrRenamingFileFailed;
}

// A file that fails does not stop the others; the loop goes on and the failure is kept in result,
// so an error may still leave most files copied. Subdirectories are skipped.
int FTUtil::copyDirectoryFiles(const std::u16string& sourceDir, const std::u16string& destinationDir) {
    std::list<DirectoryEntry> entries;
    if (!OSListDirectory(sourceDir, entries)) {
        FT_LOG(kLogError, "FTUtil::copyDirectoryFiles dont exist file");
        return kErrFileNotFound;
    }
    // A source without files needs no destination: the copy then succeeds even if that directory
    // is missing, and nothing is synced.
    bool anyFile = std::any_of(entries.begin(), entries.end(), [](const DirectoryEntry& e) { return !e.isDirectory; });
    if (anyFile && !OSDirectoryExists(destinationDir)) {
        FT_LOG(kLogError, "FTUtil::copyDirectoryFiles destination is not a directory, dir = %s",
               wideToAnsi(destinationDir).c_str());
        return kErrCopyingFileFailed;
    }
    int result = kOk;
    for (const DirectoryEntry& entry : entries) {
        if (entry.isDirectory) continue;
        if (copyFile(joinPath(destinationDir, entry.name), joinPath(sourceDir, entry.name)) != kOk) {
            FT_LOG(kLogError, "FTUtil::copyDirectoryFiles copy file return error");
            result = kErrCopyingFileFailed;
        }
    }
    // The files were fsynced by copyFile; their directory entries need the directory.
    if (anyFile && !OSSyncDirectory(destinationDir)) {
        FT_LOG(kLogError, "FTUtil::copyDirectoryFiles sync directory failed, dir = %s, error code:%d",
               wideToAnsi(destinationDir).c_str(), OSGetLastError());
        result = kErrCopyingFileFailed;
    }
    return result;
}

// Like the directory copy, this carries on past a file that fails and reports it at the end, so
// one unreadable file does not keep the rest from being synced.
int FTUtil::syncDirectoryFiles(const std::u16string& directory, bool dropCached) {
    std::list<DirectoryEntry> entries;
    if (!OSListDirectory(directory, entries)) {
        FT_LOG(kLogError, "FTUtil::syncDirectoryFiles list directory failed, dir = %s",
               wideToAnsi(directory).c_str());
        return kErrFileNotFound;
    }
    int result = kOk;
    for (const DirectoryEntry& entry : entries) {
        if (entry.isDirectory) continue;
        std::u16string path = joinPath(directory, entry.name);
        try {
            // The guard lives inside the loop, so each file is closed before the next is opened
            // and a long directory holds one handle at a time.
            FileGuard file(OSOpenFileW(path, false, false, true));
            OSFlushFile(file.get());
            // Comes after the flush, which skips this line when it throws: a file that could not
            // be synced keeps its pages.
            if (dropCached) OSDropCachedPages(file.get());
        } catch (const COSException& e) {
            FT_LOG(kLogError, "FTUtil::syncDirectoryFiles sync failed, file = %s, exception = %s",
                   wideToAnsi(path).c_str(), e.description().c_str());
            result = kErrWritingFileFailed;
        }
    }
    if (!OSSyncDirectory(directory)) {
        FT_LOG(kLogError, "FTUtil::syncDirectoryFiles sync directory failed, dir = %s, error code:%d",
               wideToAnsi(directory).c_str(), OSGetLastError());
        result = kErrWritingFileFailed;
    }
    return result;
}

namespace {

// Descends into subdirectories, unlike the copy, sync and delete operations here. A subdirectory
// that cannot be listed adds 0 and the sum goes on. Rounding is done per file, so three files of
// 1000 bytes count as 0, not 2.
int64_t directoryKibibytes(const std::u16string& directory) {
    std::list<DirectoryEntry> entries;
    if (!OSListDirectory(directory, entries)) return 0;
    int64_t total = 0;
    for (const DirectoryEntry& entry : entries) {
        std::u16string path = joinPath(directory, entry.name);
        if (entry.isDirectory) {
            total += directoryKibibytes(path);
        } else {
            int64_t bytes = OSGetPathSize(path);
            // A negative size would lower the total, so only positive ones are added.
            if (bytes > 0) total += bytes / 1024;
        }
    }
    return total;
}

}  // namespace

int FTUtil::getDirectorySize(const std::u16string& directory) {
    // The sum is kept in 64 bits and capped here; a tree of 2 TiB or more reports INT_MAX instead
    // of wrapping to a negative number.
    return static_cast<int>(std::min<int64_t>(directoryKibibytes(directory), INT_MAX));
}

// Removes top-level files only, so a directory with subdirectories is not empty afterwards. Every
// file is tried even after one fails.
int FTUtil::deleteDirectoryFiles(const std::u16string& directory) {
    std::list<DirectoryEntry> entries;
    if (!OSListDirectory(directory, entries)) {
        FT_LOG(kLogError, "FTUtil::deleteDirectoryFiles list directory failed, dir = %s",
               wideToAnsi(directory).c_str());
        return kErrFileNotFound;
    }
    int result = kOk;
    for (const DirectoryEntry& entry : entries) {
        if (entry.isDirectory) continue;
        // A file that vanished since the listing counts as deleted, because deleteFile accepts a
        // missing path.
        if (deleteFile(joinPath(directory, entry.name)) != kOk) result = kErrDeletingFileFailed;
    }
    return result;
}

int FTUtil::deleteFile(const std::u16string& path) {
    if (OSRemoveFile(path)) return kOk;
    // Saved before OSPathExists, whose own file call could overwrite the error that the log line
    // should show.
    int error = OSGetLastError();
    if (!OSPathExists(path)) return kOk;
    FT_LOG(kLogError, "FTUtil::deleteFile failed, file = %s, error code:%d", wideToAnsi(path).c_str(), error);
    return kErrDeletingFileFailed;
}

// Follows the pattern of deleteFile: the goal is that the path is gone, so a failed removal is
// still a success when nothing exists there any more.
int FTUtil::deleteDir(const std::u16string& directory) {
    if (OSRemoveDirectory(directory)) return kOk;
    int error = OSGetLastError();
    if (!OSPathExists(directory)) return kOk;
    FT_LOG(kLogError, "FTUtil::deleteDir failed, dir = %s, error code:%d", wideToAnsi(directory).c_str(), error);
    return kErrDeletingDirectoryFailed;
}

int FTUtil::makeDirectories(const std::u16string& path) {
    if (OSMakeDirs(path)) return kOk;
    FT_LOG(kLogError, "FTUtil::makeDirectories failed, dir = %s, error code:%d", wideToAnsi(path).c_str(),
           OSGetLastError());
    return kErrCreatingDirectoryFailed;
}

// Every COSException is retried alike, whatever its cause, so a path that can never be opened
// costs the full wait. With the default policy that is 49 pauses of 500 ms, 24.5 seconds, since no
// pause follows the last attempt. The caller owns the returned handle and must check it for
// kNoFileHandle.
FileHandle FTUtil::openOrCreateWithRetry(const std::u16string& path) {
    const IoPolicy* policy = currentIoPolicy();
    const OpenRetry retry = policy != nullptr ? policy->openRetry() : OpenRetry();
    const int attempts = retry.attempts;
    const int pause = retry.pauseMilliseconds;
    // With attempts at 0 or below the loop never runs and no open is tried.
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        try {
            return OSOpenOrCreateFile2W(path);
        } catch (const COSException& e) {
            FT_LOG(kLogError, "open file failed,filename = %s,exception = %s", wideToAnsi(path).c_str(),
                   e.description().c_str());
        }
        // These pauses wait for an obstacle to clear; they are not throttling.
        if (attempt < attempts && !retryPause(std::chrono::milliseconds(pause))) break;
    }
    return kNoFileHandle;
}
