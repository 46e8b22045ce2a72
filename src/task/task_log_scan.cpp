// Task log: finding the records of a damaged log and the region boundaries that fit them.
#include "task/task_log_scan.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <set>

#include "task/ft_task.h"
#include "task/task_log_format.h"

namespace tasklog {

bool isRecordMagic(int32_t magic) {
    return magic == kRecordVersionLegacy || magic == kRecordVersionTyped || magic == kRecordVersionDataPath;
}

bool lacksRequiredFields(const FTTask& task) {
    const int16_t op = task.getOperation();
    return (op == kOpDelete || op == kOpUpdate || op == kOpRemoveAccount) && task.getFields().empty();
}

namespace {

// Content bytes of the record whose frame starts at frame, read as a whole task from at
// most maxContent bytes after the frame, or -1.
int64_t contentLengthOf(const char* frame, int64_t maxContent) {
    if (maxContent < 2) return -1;
    const int32_t magic = getLe32(frame);
    if (!isRecordMagic(magic)) return -1;
    std::unique_ptr<FTTask> task = FTTask::createTask(getLe16(frame + kRecordFrameSize));
    if (!task) return -1;
    const int capacity = static_cast<int>(std::min<int64_t>(maxContent, std::numeric_limits<int>::max()));
    const int used = task->deserialize(frame + kRecordFrameSize, capacity, magic);
    if (used <= 0 || lacksRequiredFields(*task)) return -1;
    return used;
}

class Scanner {
public:
    Scanner(const std::string& bytes, int64_t hintEnd) : m_bytes(bytes), m_limit(static_cast<int64_t>(bytes.size())) {
        m_ends.insert(m_limit);
        if (hintEnd >= kHeaderSize && hintEnd <= m_limit) m_ends.insert(hintEnd);
    }

    // Walks the chain from the first record to the end of the file.
    void walk(ScanResult& out, std::set<int64_t>& points) {
        int64_t pos = kHeaderSize;
        while (pos < m_limit) {
            points.insert(pos);
            ScannedRecord record;
            const int64_t length = chainRecord(pos, record);
            if (length > 0) {
                out.records.push_back(record);
                pos += length;
                continue;
            }
            const int64_t next = resync(pos);
            out.damaged.push_back(DamagedRange{pos, next});
            pos = next;
        }
        points.insert(std::max<int64_t>(pos, kHeaderSize));
    }

private:
    int64_t contentLength(int64_t offset, int64_t maxContent) const {
        return contentLengthOf(m_bytes.data() + offset, maxContent);
    }

    int32_t storedSize(int64_t offset) const { return getLe32(m_bytes.data() + offset + 4); }
    int64_t room(int64_t offset) const { return m_limit - offset - kRecordFrameSize; }

    // Length of the record at offset when its stored size is exactly what its content
    // takes, or 0.
    int64_t exactRecord(int64_t offset) const {
        if (offset < kHeaderSize || room(offset) < 0) return 0;
        const int32_t size = storedSize(offset);
        if (size <= 0 || size > room(offset)) return 0;
        return contentLength(offset, size) == size ? kRecordFrameSize + size : 0;
    }

    bool followedByChain(int64_t end) const { return m_ends.count(end) != 0 || exactRecord(end) > 0; }

    // A record on the chain's expected position: exact, or with bytes after its content
    // that its size covers (older writers), or with a wrong size that the content and the
    // next record correct. 0 when none of these holds.
    int64_t chainRecord(int64_t offset, ScannedRecord& record) const {
        if (room(offset) < 0) return 0;
        record.offset = offset;
        record.magic = getLe32(m_bytes.data() + offset);
        const int32_t size = storedSize(offset);
        if (size > 0 && size <= room(offset)) {
            const int64_t used = contentLength(offset, size);
            if (used == size || (used > 0 && followedByChain(offset + kRecordFrameSize + size))) {
                record.contentSize = size;
                return kRecordFrameSize + size;
            }
        }
        const int64_t used = contentLength(offset, room(offset));
        if (used <= 0 || used == size || !followedByChain(offset + kRecordFrameSize + used)) return 0;
        record.contentSize = static_cast<int32_t>(used);
        record.sizeRepaired = true;
        return kRecordFrameSize + used;
    }

    // The next offset after damaged where an exact record starts and the chain goes on
    // behind it; the end of the file when there is none.
    int64_t resync(int64_t damaged) const {
        for (int64_t at = damaged + 1; at + kRecordFrameSize <= m_limit; ++at) {
            if (!isRecordMagic(getLe32(m_bytes.data() + at))) continue;
            const int64_t length = exactRecord(at);
            if (length > 0 && followedByChain(at + length)) return at;
        }
        return m_limit;
    }

    const std::string& m_bytes;
    const int64_t m_limit;
    std::set<int64_t> m_ends;
};

int64_t headerField(const std::string& bytes, int at) {
    return static_cast<int64_t>(bytes.size()) >= at + 4 ? getLe32(bytes.data() + at) : -1;
}

// Offsets of the header kept where they fit the chain and the order; the others replaced
// (see the header). An offset above a later usable one is taken for the damaged one of
// the pair, so the order is restored by replaying more, never by skipping.
// The header's four offsets (-1 where the file is too short for one).
struct HeaderOffsets {
    int64_t end = -1;
    int64_t index = -1;
    int64_t backend = -1;
    int64_t backup = -1;
};

HeaderOffsets headerOffsets(const char* bytes, int64_t size) {
    auto field = [&](int at) { return size >= at + 4 ? static_cast<int64_t>(getLe32(bytes + at)) : -1; };
    HeaderOffsets offsets;
    offsets.end = field(4);
    offsets.index = field(8);
    offsets.backend = field(12);
    offsets.backup = field(16);
    return offsets;
}

template <typename Points>
Boundaries fitBoundaries(const HeaderOffsets& header, const Points& isPoint, int64_t lastRecordEnd, bool& repaired) {
    const int64_t backup = header.backup;
    const int64_t backend = header.backend;
    const int64_t index = header.index;
    const int64_t end = header.end;
    auto usable = [&](int64_t value) { return value >= kHeaderSize && isPoint(value); };
    // The lowest usable offset among the later ones, or no bound.
    auto below = [&](std::initializer_list<int64_t> later) {
        int64_t bound = std::numeric_limits<int64_t>::max();
        for (int64_t value : later) {
            if (usable(value)) bound = std::min(bound, value);
        }
        return bound;
    };
    Boundaries fitted;
    fitted.backupSeek = usable(backup) && backup <= below({backend, index, end}) ? backup : kHeaderSize;
    fitted.backendSeek = usable(backend) && backend >= fitted.backupSeek && backend <= below({index, end})
                             ? backend
                             : fitted.backupSeek;
    fitted.endSize = usable(end) && end >= fitted.backendSeek && end >= (usable(index) ? index : 0)
                         ? end
                         : std::max(lastRecordEnd, fitted.backendSeek);
    fitted.indexSeek = usable(index) && index >= fitted.backendSeek && index <= fitted.endSize ? index
                                                                                                : fitted.endSize;
    repaired = fitted.backupSeek != backup || fitted.backendSeek != backend || fitted.indexSeek != index ||
               fitted.endSize != end;
    return fitted;
}

}  // namespace

bool ScanResult::isDamaged() const {
    if (!headerReadable || headerRepaired || !damaged.empty()) return true;
    return std::any_of(records.begin(), records.end(), [](const ScannedRecord& r) { return r.sizeRepaired; });
}

ScanResult scanLog(const std::string& bytes) {
    ScanResult out;
    const int64_t version = headerField(bytes, 0);
    out.headerReadable = version == kVersionCurrent && bytes.size() >= static_cast<size_t>(kHeaderFieldsSize);
    std::set<int64_t> points;
    ScanResult walked;
    Scanner(bytes, headerField(bytes, 4)).walk(walked, points);
    const int64_t lastRecordEnd = walked.records.empty()
                                      ? kHeaderSize
                                      : walked.records.back().offset + kRecordFrameSize +
                                            walked.records.back().contentSize;
    out.boundaries = fitBoundaries(headerOffsets(bytes.data(), static_cast<int64_t>(bytes.size())),
                                   [&](int64_t value) { return points.count(value) != 0; }, lastRecordEnd,
                                   out.headerRepaired);
    // Only what the engine reads counts: the done region before the applied boundary is in
    // the backup already, and bytes after the end belong to no record.
    const Boundaries& b = out.boundaries;
    for (const ScannedRecord& r : walked.records) {
        if (r.offset >= b.backupSeek && r.offset < b.endSize) out.records.push_back(r);
    }
    for (const DamagedRange& d : walked.damaged) {
        if (d.from >= b.backupSeek && d.from < b.endSize) out.damaged.push_back(d);
    }
    return out;
}

bool chainIsIntact(int64_t size, const std::function<const char*(int64_t offset, int64_t count)>& bytesAt) {
    if (size < kHeaderSize) return false;
    const char* fields = bytesAt(0, kHeaderFieldsSize);
    if (fields == nullptr || getLe32(fields) != kVersionCurrent) return false;
    const HeaderOffsets header = headerOffsets(fields, kHeaderFieldsSize);
    std::vector<int64_t> starts;
    int64_t pos = kHeaderSize;
    while (pos < size) {
        const int64_t room = size - pos - kRecordFrameSize;
        if (room < 0) return false;
        const char* frame = bytesAt(pos, kRecordFrameSize);
        if (frame == nullptr) return false;
        const int32_t stored = getLe32(frame + 4);
        if (stored <= 0 || stored > room) return false;
        frame = bytesAt(pos, kRecordFrameSize + stored);
        if (frame == nullptr || contentLengthOf(frame, stored) != stored) return false;
        starts.push_back(pos);
        pos += kRecordFrameSize + stored;
    }
    const int64_t lastRecordEnd = pos;
    starts.push_back(pos);
    // The same fit as a full scan makes: an intact log is one whose header needs none.
    bool repaired = false;
    fitBoundaries(header, [&](int64_t value) { return std::binary_search(starts.begin(), starts.end(), value); },
                  lastRecordEnd, repaired);
    return !repaired;
}

int regionOf(const Boundaries& bounds, int64_t offset) {
    if (offset < bounds.backendSeek) return 0;
    return offset < bounds.indexSeek ? 1 : 2;
}

}  // namespace tasklog
