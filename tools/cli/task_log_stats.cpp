/*
 * Counts the tasks of a task log by region and operation code, only reading the file.
 * readTaskLogStats decodes and checks the header, then readRange fetches the record bytes and
 * countRecords walks them, with regionOf choosing the region from a record's offset. The header's
 * offsets must be in stats before the walk, since the region borders and the end of the walk come
 * from there. An unusable header makes the call fail, while offsets out of order or a bad record
 * only set stats.damage and the call still succeeds.
 */
#include "cli/task_log_stats.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "task/task_log_format.h"

namespace cli {

namespace {

// A border belongs to the region after it, so an empty region gets nothing: with backupSeek and
// backendSeek both 40 and indexSeek 100, a record at 40 is taken.
TaskRegion& regionOf(TaskLogStats& stats, int64_t pos) {
    if (pos < stats.backupSeek) return stats.done;
    if (pos < stats.backendSeek) return stats.applied;
    if (pos < stats.indexSeek) return stats.taken;
    return stats.queued;
}

// Counts the records of [base, endSize) into their regions, data holding the file from
// base on; damage names the first one that cannot be read.
void countRecords(const std::string& data, int64_t base, TaskLogStats& stats) {
    size_t pos = static_cast<size_t>(base);
    // The file may have shrunk since its header was read.
    const size_t end = std::min(static_cast<size_t>(stats.endSize), pos + data.size());
    const size_t start = pos;
    // Offsets in this walk are file offsets, while data begins at start: with base 1000, offset
    // 1008 is data[8].
    auto at = [&](size_t offset) { return data.data() + (offset - start); };
    while (pos < end) {
        if (pos + tasklog::kRecordFrameSize > end) {
            stats.damage = "a record header is cut short at offset " + std::to_string(pos);
            return;
        }
        const int32_t magic = tasklog::getLe32(at(pos));
        // The length is tested against 2 before it is added to pos, so a negative one never enters
        // the unsigned sum.
        const int32_t size = tasklog::getLe32(at(pos + 4));
        // Two bytes at least: the operation code.
        if (!tasklog::isRecordVersion(magic) || size < 2 || pos + tasklog::kRecordFrameSize + size > end) {
            stats.damage = "a damaged record at offset " + std::to_string(pos);
            return;
        }
        TaskRegion& region = regionOf(stats, static_cast<int64_t>(pos));
        region.tasks += 1;
        // The frame counts too: with 8 bytes of magic and length, a record of size 20 at offset 40
        // adds 28 bytes and the next starts at 68.
        region.bytes += size + tasklog::kRecordFrameSize;
        region.kinds[tasklog::getLe16(at(pos + tasklog::kRecordFrameSize))] += 1;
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

namespace {

// The bytes [offset, offset + size) of the file, or fewer when it is shorter.
std::string readRange(std::ifstream& in, int64_t offset, int64_t size) {
    std::string data(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    in.seekg(offset);
    in.read(&data[0], static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    // A short read sets the fail bit, which would make the seek of the next call on this stream
    // fail.
    in.clear();
    return data;
}

}  // namespace

bool readTaskLogStats(const std::string& path, TaskLogStats& stats, std::string& error, bool pendingOnly) {
    stats = TaskLogStats();
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        // A missing log is no error: the caller gets true with present still false.
        if (errno == ENOENT) return true;
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    stats.present = true;
    stats.fileSize = static_cast<int64_t>(in.tellg());
    const std::string head = readRange(in, 0, tasklog::kHeaderSize);
    const int32_t version = head.size() < 4 ? 0 : tasklog::getLe32(head.data());
    // An unknown version passes this test when its four bytes are there, so that decodeHeader
    // refuses it and the message can name the version.
    if (head.size() < 4 ||
        (tasklog::isKnownVersion(version) && head.size() < static_cast<size_t>(tasklog::headerFieldsSize(version)))) {
        error = path + " is shorter than a task log header";
        return false;
    }
    tasklog::HeaderFields header;
    if (!tasklog::decodeHeader(head.data(), stats.fileSize, header)) {
        error = path + " has the unknown version " + std::to_string(version);
        return false;
    }
    stats.version = header.version;
    stats.endSize = header.endSize;
    stats.indexSeek = header.indexSeekSize;
    stats.backendSeek = header.backendSeekSize;
    stats.backupSeek = header.backupSeekSize;
    // The version and offsets are already copied, so the caller can still show them beside the
    // damage; the regions stay empty.
    if (!tasklog::regionsInOrder(header, stats.fileSize)) {
        stats.damage = "the header's offsets are out of order or beyond the file";
        return true;
    }
    // The done and applied regions can be megabytes; a record starts where each region does.
    const int64_t first = pendingOnly ? stats.backendSeek : tasklog::firstRecordOffset(version);
    countRecords(readRange(in, first, stats.endSize - first), first, stats);
    return true;
}

}  // namespace cli
