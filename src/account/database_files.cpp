#include "account/database_files.h"

#include <list>
#include <set>
#include <vector>

#include "base/error_codes.h"
#include "os/file.h"
#include "os/file_guard.h"
#include "os/file_update.h"
#include "os/ft_util.h"
#include "os/log.h"
#include "os/text_convert.h"

using namespace NOsAbstract;

const char16_t kDatabaseProbeFile[] = u"iamglass";
const char16_t kDatabaseLockFile[] = u"flintlock";

namespace {

constexpr int kDeleteAttempts = 50;
// The storage library's block size: the unit in which its tables change.
constexpr int64_t kDatabaseBlockBytes = 8192;

}  // namespace

bool readWholeFile(const std::u16string& path, std::string& content) {
    if (!OSFileExists(path)) return false;
    try {
        FileGuard file(OSOpenFileW(path, false, false, true));
        const FileHandle handle = file.get();
        int64_t size = OSGetFileSize(handle);
        content.assign(static_cast<size_t>(size), '\0');
        int64_t done = 0;
        while (done < size) {
            int64_t got = OSReadFile(handle, &content[static_cast<size_t>(done)], size - done);
            if (got <= 0) break;
            done += got;
        }
        return done == size;
    } catch (const COSException& e) {
        FT_LOG(kLogWarning, "readWholeFile exception = %s", e.description().c_str());
        return false;
    }
}

bool sameFileContent(const std::u16string& first, const std::u16string& second) {
    std::string a;
    std::string b;
    return readWholeFile(first, a) && readWholeFile(second, b) && a == b;
}

bool syncDatabaseFiles(const std::u16string& directory) {
    std::list<DirectoryEntry> entries;
    if (!OSListDirectory(directory, entries)) return false;
    std::vector<std::u16string> files;
    for (const DirectoryEntry& entry : entries) {
        if (entry.isDirectory || entry.name == kDatabaseLockFile || entry.name == kVersionFileName ||
            entry.name == kVersionTempFileName) {
            continue;
        }
        files.push_back(joinPath(directory, entry.name));
    }
    if (!OSSyncFilesData(files)) {
        FT_LOG(kLogError, "syncDatabaseFiles sync failed, directory = %s, error code:%d",
               wideToAnsi(directory).c_str(), OSGetLastError());
        return false;
    }
    return OSSyncDirectory(directory);
}

int replaceDatabaseFiles(const std::u16string& source, const std::u16string& destination,
                         const char* deleteFailureLine) {
    if (FTUtil::makeDirectories(destination) != kOk) return kErrCreatingDirectoryFailed;

    // Without its probe the destination no longer counts as a database, whatever state
    // a power cut leaves the other files in.
    const std::u16string destinationProbe = joinPath(destination, kDatabaseProbeFile);
    // Only an update that finished puts the probe back: without it the files may hold
    // what a failed sync left in the cache only, so nothing of them is taken as written.
    const bool lastUpdateFinished = OSFileExists(destinationProbe);
    if (lastUpdateFinished) {
        FTUtil::deleteFile(destinationProbe);
        OSSyncDirectory(destination);
    }

    std::list<DirectoryEntry> entries;
    if (!OSListDirectory(source, entries)) return kErrFileNotFound;
    std::set<std::u16string> names;
    for (const DirectoryEntry& entry : entries) {
        if (!entry.isDirectory) names.insert(entry.name);
    }
    // Files the source does not have go, so that the destination ends with its files only.
    int result = kOk;
    bool emptied = false;
    for (int attempt = 0; attempt < kDeleteAttempts && !emptied; ++attempt) {
        std::list<DirectoryEntry> present;
        if (!OSListDirectory(destination, present)) {
            result = kErrFileNotFound;
            continue;
        }
        result = kOk;
        for (const DirectoryEntry& entry : present) {
            if (entry.isDirectory || names.count(entry.name) != 0) continue;
            if (FTUtil::deleteFile(joinPath(destination, entry.name)) != kOk) result = kErrDeletingFileFailed;
        }
        emptied = result == kOk;
    }
    if (!emptied) {
        FT_LOG(kLogError, "%s", deleteFailureLine);
        return result;
    }

    // The tables change block by block between two copies: only changed blocks are written.
    for (const std::u16string& name : names) {
        if (name == kDatabaseProbeFile) continue;
        try {
            OSUpdateFileCopy(joinPath(destination, name), joinPath(source, name), kDatabaseBlockBytes,
                             lastUpdateFinished);
        } catch (const COSException& e) {
            FT_LOG(kLogError, "replaceDatabaseFiles copy failed, file = %s, exception = %s",
                   wideToAnsi(joinPath(source, name)).c_str(), e.description().c_str());
            result = kErrCopyingFileFailed;
        }
    }
    // Each changed file is fsynced; new names need the directory. The probe names the
    // tables' root blocks, so it may reach the disk only after them.
    if (!OSSyncDirectory(destination) && result == kOk) result = kErrCopyingFileFailed;
    if (names.count(kDatabaseProbeFile) != 0 && result == kOk) {
        if (FTUtil::copyFile(destinationProbe, joinPath(source, kDatabaseProbeFile)) != kOk ||
            !OSSyncDirectory(destination)) {
            result = kErrCopyingFileFailed;
        }
    }
    return result;
}
