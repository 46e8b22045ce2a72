// Task log: rebuilding a damaged log from its whole records at start-up. The damaged file
// is copied aside first, so nothing the scan could not read is ever destroyed.
#include <algorithm>
#include <ctime>
#include <string>

#include "base/error_codes.h"
#include "os/log.h"
#include "os/text_convert.h"
#include "task/ft_data_file.h"
#include "task/task_log_format.h"
#include "task/task_log_scan.h"

using NOsAbstract::COSException;
using NOsAbstract::ReplacementFile;

namespace {

const char* const kRegionNames[] = {"applied", "taken", "queued"};

// The header and the kept records, each framed with the size its content really has. The
// records come in file order, so each region's records follow the one before.
std::string rebuiltLog(const std::string& bytes, const tasklog::ScanResult& scan, TaskLogRepair& repair) {
    std::string out(tasklog::kHeaderSize, '\0');
    int64_t regionBytes[3] = {0, 0, 0};
    for (const tasklog::ScannedRecord& r : scan.records) {
        const int region = tasklog::regionOf(scan.boundaries, r.offset);
        ++repair.kept[region];
        if (r.sizeRepaired) ++repair.sizesRepaired;
        regionBytes[region] += tasklog::kRecordFrameSize + r.contentSize;
        char frame[tasklog::kRecordFrameSize];
        tasklog::putLe32(frame, r.magic);
        tasklog::putLe32(frame + 4, r.contentSize);
        out.append(frame, sizeof frame);
        out.append(bytes, static_cast<size_t>(r.offset + tasklog::kRecordFrameSize), static_cast<size_t>(r.contentSize));
    }
    const int64_t backend = tasklog::kHeaderSize + regionBytes[0];
    const int64_t index = backend + regionBytes[1];
    tasklog::putHeaderFields(&out[0], tasklog::kVersionCurrent, static_cast<int32_t>(out.size()),
                             static_cast<int32_t>(index), static_cast<int32_t>(backend), tasklog::kHeaderSize);
    return out;
}

void logRepair(const tasklog::ScanResult& scan, const TaskLogRepair& repair) {
    FT_LOG(kLogError,
           "FTDataFile::initRepairing record.dat is damaged: kept %d records (%d applied, %d taken, %d queued, %d with "
           "a repaired size), lost %lld bytes in %d places, header %s; the damaged file is kept as %s",
           repair.keptTotal(), repair.kept[0], repair.kept[1], repair.kept[2], repair.sizesRepaired,
           static_cast<long long>(repair.damagedBytes), repair.damagedRanges,
           repair.headerRebuilt ? "rebuilt from the records" : "kept", wideToAnsi(repair.setAsidePath).c_str());
    for (const tasklog::DamagedRange& d : scan.damaged) {
        FT_LOG(kLogError, "FTDataFile::initRepairing not kept: bytes %lld to %lld of the %s region",
               static_cast<long long>(d.from), static_cast<long long>(d.to),
               kRegionNames[tasklog::regionOf(scan.boundaries, d.from)]);
    }
}

// Bytes of the open log through a window that moves forward with the reads, so that a
// long log is checked without holding it whole. The file layer's exception passes through.
class LogWindow {
public:
    explicit LogWindow(NOsAbstract::FileHandle file) : m_file(file) {}

    const char* at(int64_t offset, int64_t count) {
        if (offset < m_start || offset + count > m_start + static_cast<int64_t>(m_bytes.size())) {
            m_bytes.resize(static_cast<size_t>(std::max(count, kWindowBytes)));
            NOsAbstract::OSSeekFile(m_file, offset, NOsAbstract::kSeekBegin);
            const int64_t got = NOsAbstract::OSReadFile(m_file, &m_bytes[0], static_cast<int64_t>(m_bytes.size()));
            m_bytes.resize(static_cast<size_t>(got));
            m_start = offset;
            // Asked only within the file's size: a shorter read is a file that shrank, which
            // the whole read after a false check then reports.
            if (got < count) return nullptr;
        }
        return m_bytes.data() + (offset - m_start);
    }

private:
    static constexpr int64_t kWindowBytes = 4 << 20;
    NOsAbstract::FileHandle m_file;
    std::string m_bytes;
    int64_t m_start = 0;
};

}  // namespace

int FTDataFile::repairOpenLog(TaskLogRepair& repair) {
    std::string bytes;
    try {
        const int64_t size = NOsAbstract::OSGetFileSize(m_file.get());
        // Offsets are 32-bit: a longer file is no log this engine wrote.
        if (size > INT32_MAX) return kErrDataFileFormat;
        // The common case, an intact log, is told by one pass through a window; only a log
        // that needs a look at its damage is read whole.
        LogWindow window(m_file.get());
        if (tasklog::chainIsIntact(size, [&](int64_t offset, int64_t count) { return window.at(offset, count); })) {
            return kOk;
        }
        bytes.resize(static_cast<size_t>(size));
        NOsAbstract::OSSeekFile(m_file.get(), 0, NOsAbstract::kSeekBegin);
        if (size > 0 && NOsAbstract::OSReadFile(m_file.get(), &bytes[0], size) != size) return kErrDataFileRead;
    } catch (const COSException& e) {
        return fileLayerFailure("initRepairing", e);
    }
    // The older layout is checked record by record when it is converted.
    if (bytes.size() >= 4 && tasklog::getLe32(bytes.data()) == tasklog::kVersionOld) return kOk;
    const tasklog::ScanResult scan = tasklog::scanLog(bytes);
    if (!scan.isDamaged()) return kOk;

    repair = TaskLogRepair{};
    repair.headerRebuilt = !scan.headerReadable || scan.headerRepaired;
    repair.damagedRanges = static_cast<int>(scan.damaged.size());
    for (const tasklog::DamagedRange& d : scan.damaged) repair.damagedBytes += d.to - d.from;
    const int kept = keepDamagedCopy(bytes, repair);
    if (kept != kOk) return kept;
    const std::string rebuilt = rebuiltLog(bytes, scan, repair);
    ReplacementFile temp(recordPath(), filePath(tasklog::kTempFileName));
    try {
        if (!temp.open()) return kErrDataFileOperation;
        const int64_t length = static_cast<int64_t>(rebuilt.size());
        if (NOsAbstract::OSWriteFile(temp.handle(), rebuilt.data(), length) != length) return kErrDataFileWrite;
        if (!installReplacement(temp, "initRepairing")) return kErrDataFileOperation;
    } catch (const COSException& e) {
        return fileLayerFailure("initRepairing", e);
    }
    repair.repaired = true;
    logRepair(scan, repair);
    return kOk;
}

std::u16string FTDataFile::damagedName(const std::u16string& dataPath, int attempt) {
    const std::u16string base = recordFilePath(dataPath) + u".damaged-" +
                                ansiToWide(std::to_string(static_cast<long long>(std::time(nullptr))));
    return attempt == 0 ? base : base + u"-" + ansiToWide(std::to_string(attempt));
}

// Never over an earlier copy: two repairs within one second get their own names.
constexpr int kNameAttempts = 100;

int FTDataFile::keepDamagedCopy(const std::string& bytes, TaskLogRepair& repair) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::u16string name = damagedName(m_path, attempt);
        ReplacementFile copy(name, name + u".tmp");
        try {
            if (NOsAbstract::OSPathExists(name) || !copy.open()) continue;
            const int64_t length = static_cast<int64_t>(bytes.size());
            if (length > 0 && NOsAbstract::OSWriteFile(copy.handle(), bytes.data(), length) != length) break;
            if (copy.commit(ReplacementFile::Target::kMustNotExist) == ReplacementFile::Outcome::kFailed) continue;
            repair.setAsidePath = name;
            return kOk;
        } catch (const COSException& e) {
            fileLayerFailure("initRepairing", e);
            break;
        }
    }
    FT_LOG(kLogError, "FTDataFile::initRepairing record.dat is damaged but cannot be kept aside; it stays as it is");
    return kErrDataFileWrite;
}

std::u16string FTDataFile::setAside(const std::u16string& dataPath) {
    const std::u16string file = recordFilePath(dataPath);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::u16string name = damagedName(dataPath, attempt);
        if (NOsAbstract::OSPathExists(name)) continue;
        if (NOsAbstract::OSRenameNoReplace(file, name) || NOsAbstract::OSPathExists(name)) return name;
        if (!NOsAbstract::OSPathExists(file)) return u"";
    }
    NOsAbstract::OSRemoveFile(file);
    return u"";
}
