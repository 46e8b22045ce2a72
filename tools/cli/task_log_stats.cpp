#include "cli/task_log_stats.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "task/task_log_format.h"

namespace cli {

namespace {

TaskRegion& regionOf(TaskLogStats& stats, int64_t pos) {
    if (pos < stats.backupSeek) return stats.done;
    if (pos < stats.backendSeek) return stats.applied;
    if (pos < stats.indexSeek) return stats.taken;
    return stats.queued;
}

// Counts the records of [first, endSize) into their regions; damage names the first one
// that cannot be read.
void countRecords(const std::string& data, size_t first, TaskLogStats& stats) {
    size_t pos = first;
    const size_t end = static_cast<size_t>(stats.endSize);
    while (pos < end) {
        if (pos + tasklog::kRecordFrameSize > end) {
            stats.damage = "a record header is cut short at offset " + std::to_string(pos);
            return;
        }
        const int32_t magic = tasklog::getLe32(data.data() + pos);
        const int32_t size = tasklog::getLe32(data.data() + pos + 4);
        // Two bytes at least: the operation code.
        if (!tasklog::isRecordVersion(magic) || size < 2 || pos + tasklog::kRecordFrameSize + size > end) {
            stats.damage = "a damaged record at offset " + std::to_string(pos);
            return;
        }
        TaskRegion& region = regionOf(stats, static_cast<int64_t>(pos));
        region.tasks += 1;
        region.bytes += size + tasklog::kRecordFrameSize;
        region.kinds[tasklog::getLe16(data.data() + pos + tasklog::kRecordFrameSize)] += 1;
        pos += tasklog::kRecordFrameSize + static_cast<size_t>(size);
    }
}

}  // namespace

std::string taskKindName(int code) {
    switch (code) {
        case kOpInsert: return "insert";
        case kOpDelete: return "delete";
        case kOpAddAccount: return "add account";
        case kOpRemoveAccount: return "remove account";
        case kOpUpdate: return "update";
        case kOpDeleteIndex: return "remove account (replayed)";
        case kOpReIndex: return "re-index";
        case kOpSkip: return "skipped";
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
    const int32_t version = data.size() < 4 ? 0 : tasklog::getLe32(data.data());
    if (data.size() < 4 || (tasklog::isKnownVersion(version) &&
                            data.size() < static_cast<size_t>(tasklog::headerFieldsSize(version)))) {
        error = path + " is shorter than a task log header";
        return false;
    }
    tasklog::HeaderFields header;
    if (!tasklog::decodeHeader(data.data(), stats.fileSize, header)) {
        error = path + " has the unknown version " + std::to_string(version);
        return false;
    }
    stats.version = header.version;
    stats.endSize = header.endSize;
    stats.indexSeek = header.indexSeekSize;
    stats.backendSeek = header.backendSeekSize;
    stats.backupSeek = header.backupSeekSize;
    if (!tasklog::regionsInOrder(header, stats.fileSize)) {
        stats.damage = "the header's offsets are out of order or beyond the file";
        return true;
    }
    countRecords(data, static_cast<size_t>(tasklog::firstRecordOffset(version)), stats);
    return true;
}

}  // namespace cli
