// A read-only look at the engine's task log record.dat, for "quarnix stats".
//
// Header (little-endian int32): version, endsize, indexseeksize, backendseeksize,
// backupseeksize, then 20 zero bytes; records from offset 40 are int32 magic, int32
// length and the task, whose first two bytes are its operation code. From 40 on the file
// holds, in order: done (backed up), applied, taken by the worker, queued; endsize ends it.
#ifndef QUARNIX_TOOLS_CLI_TASK_LOG_STATS_H
#define QUARNIX_TOOLS_CLI_TASK_LOG_STATS_H

#include <cstdint>
#include <map>
#include <string>

namespace cli {

struct TaskRegion {
    int tasks = 0;
    int64_t bytes = 0;
    std::map<int, int> kinds;  // operation code -> tasks
};

struct TaskLogStats {
    bool present = false;
    int32_t version = 0;
    int64_t fileSize = 0;
    int32_t endSize = 0, indexSeek = 0, backendSeek = 0, backupSeek = 0;
    TaskRegion done, applied, taken, queued;
    std::string damage;  // why the records could not all be read; empty when they could
};

// False only when the file exists but cannot be read or its header is not a task log's.
// pendingOnly: only the taken and queued records are read and counted (the others can be
// megabytes); done and applied stay empty.
bool readTaskLogStats(const std::string& path, TaskLogStats& stats, std::string& error, bool pendingOnly = false);

// "insert", "delete", "add account", ... for an operation code.
std::string taskKindName(int code);

}  // namespace cli

#endif
