#include "engine/held_writes.h"

#include <vector>

#include "base/error_codes.h"
#include "os/file.h"
#include "os/ft_util.h"
#include "os/log.h"
#include "os/path.h"

namespace {
constexpr char16_t kHeldDirName[] = u"held";

// A task's record content, so that a write held at an earlier start is not held twice.
std::string recordBytes(FTTask& task) {
    std::string bytes(static_cast<size_t>(task.getSerializeSize()), '\0');
    const int written = bytes.empty() ? 0 : task.serialize(&bytes[0], static_cast<int>(bytes.size()));
    bytes.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return std::to_string(task.getOperation()) + ':' + bytes;
}

int readAll(FTDataFile& log, FTTaskList& tasks) {
    int ret = log.getBackups(tasks);
    if (ret == kOk) ret = log.getBackends(tasks);
    FTTaskList queued;
    if (ret == kOk) ret = log.getIndexs(queued);
    tasks.splice(tasks.end(), queued);
    return ret;
}

// The main log may hold a whole import: it is read a piece at a time, and only the writes
// for tables the settings do not declare are kept.
int readUndeclared(FTDataFile& log, const Schema& schema, FTTaskList& tasks) {
    constexpr size_t kPieceTasks = 256;
    using Reader = int (FTDataFile::*)(int64_t, const QueuedRead&, FTTaskList&, int64_t&);
    for (Reader read : {&FTDataFile::readApplied, &FTDataFile::readTaken, &FTDataFile::readQueued}) {
        QueuedRead want;
        want.tasks = kPieceTasks;
        want.maxTasks = kPieceTasks;
        for (int64_t skip = 0;;) {
            FTTaskList piece;
            int64_t bytes = 0;
            const int ret = (log.*read)(skip, want, piece, bytes);
            if (ret != kOk) return ret;
            if (piece.empty()) break;
            skip += bytes;
            for (auto task = piece.begin(); task != piece.end();) {
                if (isUndeclaredWrite(**task, schema)) {
                    tasks.splice(tasks.end(), piece, task++);
                } else {
                    ++task;
                }
            }
        }
    }
    return kOk;
}
}  // namespace

std::u16string heldWritesLogPath(const std::u16string& rootPath) {
    return FTDataFile::recordFilePath(joinPath(rootPath, kHeldDirName));
}

bool isUndeclaredWrite(const FTTask& task, const Schema& schema) {
    const int16_t op = task.getOperation();
    if (op != kOpInsert && op != kOpDelete && op != kOpUpdate) return false;
    TableSchema table;
    return !schema.getTable(task.getTableName(), table);
}

int keepUndeclaredWrites(FTDataFile& mainLog, const Schema& schema, const std::u16string& rootPath,
                         HeldWritesReport& report) {
    const std::u16string heldDir = joinPath(rootPath, kHeldDirName);
    FTTaskList held;
    FTDataFile heldLog;
    bool heldOpen = false;
    if (NOsAbstract::OSFileExists(FTDataFile::recordFilePath(heldDir))) {
        int ret = heldLog.init(heldDir);
        if (ret == kOk) ret = readAll(heldLog, held);
        if (ret != kOk) return ret;
        heldOpen = true;
    }
    // Back to the main log first: should the held log then fail to shrink, the next start
    // finds them there and in the main log, and the main log's copies win (held once).
    FTTaskList released;
    for (auto task = held.begin(); task != held.end();) {
        if (isUndeclaredWrite(**task, schema)) {
            ++task;
            continue;
        }
        released.splice(released.end(), held, task++);
    }
    if (!released.empty()) {
        const int ret = mainLog.appendTask(released);
        if (ret != kOk) return ret;
        report.released = static_cast<int>(released.size());
    }

    FTTaskList current;
    int ret = readUndeclared(mainLog, schema, current);
    if (ret != kOk) return ret;
    std::set<std::string> known;
    for (const auto& task : held) known.insert(recordBytes(*task));
    bool added = false;
    for (auto task = current.begin(); task != current.end();) {
        if (!known.insert(recordBytes(**task)).second) {
            ++task;
            continue;
        }
        held.splice(held.end(), current, task++);
        added = true;
    }
    if (!added && released.empty()) {
        if (heldOpen) heldLog.unInit();
        report.held = static_cast<int>(held.size());
        for (const auto& task : held) report.tables.insert(task->getTableName());
        return kOk;
    }
    if (!heldOpen) {
        ret = FTUtil::makeDirectories(heldDir);
        if (ret == kOk) ret = heldLog.init(heldDir);
        if (ret != kOk) return ret;
    }
    // A complete new file through the log's replacement, then the remaining writes.
    ret = heldLog.clearData();
    if (ret == kOk && !held.empty()) ret = heldLog.appendTask(held);
    heldLog.unInit();
    if (ret != kOk) return ret;
    report.held = static_cast<int>(held.size());
    for (const auto& task : held) report.tables.insert(task->getTableName());
    return kOk;
}
