/*
 * Prints the state of the task log and then one table row per account, without changing the data.
 * The log is read straight from its file before the engine is started, so that part of the report
 * appears even if the reader cannot start. Each row sets the number of ids the index lists beside
 * the number of messages the import records hold. Accounts where the index has fewer are
 * collected, and advice for them is printed after the table, worded by whether writes are still
 * waiting in the log.
 */
#include <cstdio>
#include <filesystem>

#include "cli/cmd_common.h"
#include "cli/commands.h"
#include "cli/engine_session.h"
#include "cli/errors.h"
#include "cli/output.h"
#include "cli/task_log_stats.h"

namespace cli {

const char* const kStatsUsage =
    "usage: quarnix stats [--data DIR]\n"
    "\n"
    "Shows the task log (tasks queued, taken by the engine, applied but not yet backed up),\n"
    "and per account the messages in the index, the messages the imports recorded, and the\n"
    "sizes of the index and its backup. It writes nothing, so it works while an import runs;\n"
    "the counts are those of what the engine has applied. Queued tasks that an interrupted\n"
    "run left are applied by the next import or 'quarnix new'.\n";

namespace {

// Adds up the sizes of the regular files below path; a directory that does not exist counts as 0.
// Errors go into error codes, so nothing is thrown when files come and go during the walk. The
// result is then the sum of what could be read.
unsigned long long directorySize(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    unsigned long long total = 0;
    if (!fs::is_directory(path, ec)) return 0;
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, which ends the loop: a single file that vanished or cannot be
        // examined is skipped and the walk goes on.
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            auto size = it->file_size(sizeError);
            if (!sizeError) total += size;
        }
    }
    return total;
}

// Builds a suffix for the number of tasks, such as " (3 X, 2 Y)". The leading blank belongs to it,
// so that a region without tasks yields an empty string and the line ends cleanly after "tasks".
std::string kinds(const TaskRegion& region) {
    std::string out;
    for (const auto& k : region.kinds)
        out += (out.empty() ? " (" : ", ") + std::to_string(k.second) + " " + taskKindName(k.first);
    return out.empty() ? out : out + ")";
}

// Writes that an interrupted run left queued explain a shorter index; damage does not.
void adviseOnShortIndexes(const std::vector<std::string>& accounts, int waiting) {
    // The log is shared by all accounts, so waiting is one number for the whole log and each
    // account named here shows the same one.
    for (const auto& name : accounts) {
        if (waiting > 0)
            std::printf("\nThe index of '%s' holds fewer messages than were imported: %d queued writes are waiting "
                        "in the task log; 'quarnix new' applies them.\n",
                        name.c_str(), waiting);
        else
            std::printf("\nThe index of '%s' holds fewer messages than were imported; if it was damaged, "
                        "'quarnix reindex %s' builds it again.\n",
                        name.c_str(), name.c_str());
    }
}

}  // namespace

int runStats(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    int exit = kExitOk;
    // The empty braces mean that stats declares no options of its own.
    if (!parseCommand("stats", kStatsUsage, args, {}, parsed, exit)) return exit;
    if (!parsed.positional.empty()) {
        std::fputs(kStatsUsage, stderr);
        return kExitUsage;
    }
    DataDir dir;
    std::vector<Account> accounts;
    std::string error;
    if (!openDataDir(parsed, dir, accounts)) return kExitFailed;

    TaskLogStats log;
    // Two kinds of trouble are told apart: a log that cannot be read ends the command here, while
    // damage noted in a readable log is printed as a line of the report further down.
    if (!readTaskLogStats(dir.taskLog(), log, error)) {
        reportError(error, kDamagedTaskLogHint);
        return kExitFailed;
    }
    std::printf("data directory  %s\n", dir.root.c_str());
    // A missing log is normal for a new data directory and does not count as a failure.
    if (!log.present) {
        std::printf("task log        none yet (no command has started the engine)\n");
    } else {
        std::printf("task log        %s, %s\n", dir.taskLog().c_str(), formatBytes(log.fileSize).c_str());
        std::printf("  queued        %d tasks%s\n", log.queued.tasks, kinds(log.queued).c_str());
        std::printf("  taken         %d tasks%s\n", log.taken.tasks, kinds(log.taken).c_str());
        std::printf("  applied       %d tasks, not yet in the backup (%s)\n", log.applied.tasks,
                    formatBytes(static_cast<unsigned long long>(log.applied.bytes)).c_str());
        std::printf("  done          %s of backed-up tasks, dropped at the next compaction\n",
                    formatBytes(static_cast<unsigned long long>(log.done.bytes)).c_str());
        if (!log.damage.empty()) std::printf("  damaged       %s\n", log.damage.c_str());
    }
    std::printf("accounts        %zu\n", accounts.size());
    // With no accounts there is nothing to count, so the engine is not started at all.
    if (accounts.empty()) return kExitOk;

    EngineSession engine;
    // A reader that does not start does not end the command: the MESSAGES column shows "-", the
    // sizes and import counts still appear, and the exit status becomes kExitFailed.
    bool running = engine.startReader(dir, accounts);
    if (!running) std::fprintf(stderr, "quarnix: the message counts of the index are not available\n");

    const int nameWidth = 16;
    std::printf("\n%s  %9s  %9s  %10s  %10s  %s\n", padRight("ACCOUNT", nameWidth).c_str(), "MESSAGES", "IMPORTED",
                "INDEX", "BACKUP", "PATH");
    bool ok = running;
    std::vector<std::string> fewer;
    for (const auto& account : accounts) {
        // "-" stands for a number that could not be found out, which keeps it distinct from a true
        // 0.
        std::string messages = "-";
        // Declared inside the loop, so each account starts with an empty list and its size is the
        // count for that account alone.
        std::vector<std::string> ids;
        if (running) {
            if (listAllIds(engine.index(), account.name, "mail", "date", ids))
                messages = std::to_string(ids.size());
            else
                ok = false;
        }
        MetaStore meta;
        // Records that cannot be loaded show as "-" and leave the exit status as it is.
        std::string imported = meta.load(metaFile(dir, account), error) ? std::to_string(meta.size()) : "-";
        std::string path = accountPath(dir, account);
        std::printf("%s  %9s  %9s  %10s  %10s  %s\n", padRight(account.name, nameWidth).c_str(), messages.c_str(),
                    imported.c_str(), formatBytes(directorySize(path + "/index")).c_str(),
                    formatBytes(directorySize(path + "/backup")).c_str(), account.relPath.c_str());
        // Both numbers must be known, since an index that could not be read has an empty list and
        // would look short. With 90 ids against 100 recorded the account is listed; with equal
        // numbers or more ids it is not.
        if (messages != "-" && imported != "-" && ids.size() < meta.size()) fewer.push_back(account.name);
    }
    // Queued and taken tasks both count as waiting, because neither has been applied to the index
    // yet.
    adviseOnShortIndexes(fewer, log.queued.tasks + log.taken.tasks);
    return ok ? kExitOk : kExitFailed;
}

}  // namespace cli
