#include "account/check_stamp.h"

#include <algorithm>
#include <list>
#include <vector>

#include "account/database_files.h"
#include "os/file.h"
#include "os/file_guard.h"
#include "os/text_convert.h"

using namespace NOsAbstract;

namespace {

constexpr char kStampHeader[] = "quarnix check stamp 1\n";

std::u16string stampPath(const std::u16string& directory) { return directory + kCheckStampSuffix; }

// One line per entry, in name order; empty when the directory cannot be read whole or an
// entry changed at or after changedBeforeNs.
std::string filesState(const std::u16string& directory,
                       int64_t changedBeforeNs = std::numeric_limits<int64_t>::max()) {
    std::list<DirectoryEntry> entries;
    if (!OSListDirectory(directory, entries)) return std::string();
    std::vector<std::u16string> names;
    for (const DirectoryEntry& entry : entries)
        if (entry.name != kDatabaseLockFile) names.push_back(entry.name);
    if (names.empty()) return std::string();
    std::sort(names.begin(), names.end());
    std::string state = kStampHeader;
    for (const std::u16string& name : names) {
        FileIdentity id;
        if (!OSGetFileIdentity(joinPath(directory, name), id) || id.changedNs >= changedBeforeNs)
            return std::string();
        state += wideToUtf8(name);
        for (const uint64_t value : {static_cast<uint64_t>(id.size), static_cast<uint64_t>(id.modifiedNs),
                                     static_cast<uint64_t>(id.changedNs), id.device, id.inode})
            state += ' ' + std::to_string(value);
        state += '\n';
    }
    return state;
}

}  // namespace

void writeCheckStamp(const std::u16string& directory, int64_t changedBeforeNs) {
    const std::string state = filesState(directory, changedBeforeNs);
    if (state.empty()) return dropCheckStamp(directory);
    try {
        // No fsync: after a power cut a stamp that did not reach the disk whole matches
        // nothing, and the files it would vouch for are synced by their commits.
        FileGuard file(OSCreateFile2W(stampPath(directory)));
        const int64_t length = static_cast<int64_t>(state.size());
        if (OSWriteFile(file.get(), state.data(), length) != length) dropCheckStamp(directory);
    } catch (const COSException&) {
        dropCheckStamp(directory);
    }
}

bool checkStampMatches(const std::u16string& directory) {
    std::string recorded;
    if (!readWholeFile(stampPath(directory), recorded) || recorded.empty()) return false;
    return recorded == filesState(directory);
}

void dropCheckStamp(const std::u16string& directory) { OSRemoveFile(stampPath(directory)); }
