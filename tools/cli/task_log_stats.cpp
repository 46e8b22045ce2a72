#include "cli/task_log_stats.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace cli {

namespace {

constexpr int32_t kVersionCurrent = 0x01000000;
constexpr int32_t kVersionOld = 1;
constexpr int kHeaderSize = 40;

int32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return static_cast<int32_t>(v);
}

int16_t le16(const std::string& s, size_t at) {
    return static_cast<int16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}

}  // namespace

std::string taskKindName(int code) {
    switch (code) {
        case 11: return "insert";
        case 21: return "delete";
        case 31: return "add account";
        case 41: return "remove account";
        case 61: return "update";
        case 71: return "remove account (replayed)";
        case 81: return "re-index";
        case 201: return "skipped";
        default: return "kind " + std::to_string(code);
    }
}

bool readTaskLogStats(const std::string& path, TaskLogStats& stats, std::string& error) {
    stats = TaskLogStats();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) return true;
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    stats.present = true;
    stats.fileSize = static_cast<int64_t>(data.size());
    if (data.size() < 20) {
        error = path + " is shorter than a task log header";
        return false;
    }
    stats.version = le32(data, 0);
    size_t firstRecord = kHeaderSize;
    // The engine reads any later version with the current layout, so this does too.
    if (stats.version >= kVersionCurrent) {
        stats.endSize = le32(data, 4);
        stats.indexSeek = le32(data, 8);
        stats.backendSeek = le32(data, 12);
        stats.backupSeek = le32(data, 16);
    } else if (stats.version == kVersionOld) {
        // The older layout has no end mark: the records run to the end of the file.
        stats.indexSeek = le32(data, 4);
        stats.backendSeek = le32(data, 8);
        stats.backupSeek = le32(data, 12);
        stats.endSize = static_cast<int32_t>(data.size());
        firstRecord = 16;
    } else {
        error = path + " has the unknown version " + std::to_string(stats.version);
        return false;
    }
    bool ordered = static_cast<int64_t>(firstRecord) <= stats.backupSeek && stats.backupSeek <= stats.backendSeek &&
                   stats.backendSeek <= stats.indexSeek && stats.indexSeek <= stats.endSize &&
                   stats.endSize <= stats.fileSize;
    if (!ordered) {
        stats.damage = "the header's offsets are out of order or beyond the file";
        return true;
    }
    size_t pos = firstRecord;
    size_t end = static_cast<size_t>(stats.endSize);
    while (pos < end) {
        if (pos + 8 > end) {
            stats.damage = "a record header is cut short at offset " + std::to_string(pos);
            break;
        }
        int32_t magic = le32(data, pos);
        int32_t size = le32(data, pos + 4);
        if ((magic != 0x1234 && magic != 0x01000000 && magic != 0x01000001) || size < 2 ||
            pos + 8 + static_cast<size_t>(size) > end) {
            stats.damage = "a damaged record at offset " + std::to_string(pos);
            break;
        }
        TaskRegion& region = static_cast<int64_t>(pos) < stats.backupSeek    ? stats.done
                             : static_cast<int64_t>(pos) < stats.backendSeek ? stats.applied
                             : static_cast<int64_t>(pos) < stats.indexSeek   ? stats.taken
                                                                             : stats.queued;
        region.tasks += 1;
        region.bytes += size + 8;
        region.kinds[le16(data, pos + 8)] += 1;
        pos += 8 + static_cast<size_t>(size);
    }
    return true;
}

}  // namespace cli
