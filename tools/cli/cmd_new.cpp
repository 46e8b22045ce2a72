#include <cstdio>
#include <map>
#include <set>

#include "cli/cmd_common.h"
#include "cli/commands.h"
#include "cli/engine_session.h"
#include "cli/errors.h"
#include "cli/importer.h"
#include "cli/mail_source.h"
#include "cli/task_log_stats.h"
#include "cli/utf.h"

namespace cli {

const char* const kNewUsage =
    "usage: quarnix new [options] [ACCOUNT]\n"
    "\n"
    "Scans again every source that ACCOUNT (or every account) was imported from: adds new\n"
    "messages, removes from the index the messages whose files are gone, and follows a file\n"
    "that a Maildir flag change renamed (cur/x:2,S -> cur/x:2,RS). Files whose size and\n"
    "modification time did not change are not read again.\n"
    "\n"
    "  --data DIR      the data directory\n"
    "  --no-progress   no progress line, even when standard error is a terminal\n";

const char* const kReindexUsage =
    "usage: quarnix reindex [options] ACCOUNT\n"
    "\n"
    "Throws the index of ACCOUNT away and builds it again from the sources it was imported\n"
    "from: the way back after the index was damaged.\n"
    "\n"
    "  --data DIR      the data directory\n"
    "  --no-progress   no progress line, even when standard error is a terminal\n";

namespace {

// What one account's sources hold now against what was recorded.
struct Changes {
    SourceScan scan;
    std::vector<MetaRow> kept;     // rows of files that did not change, and rows without a file
    std::vector<MailFile> toRead;  // new files and files that changed
    std::vector<MetaRow> dropped;  // rows of files that changed or are gone
    size_t unchangedFiles = 0;
};

bool findChanges(const MetaStore& meta, const std::vector<std::string>& sources, Changes& c) {
    c.scan = scanSources(sources);
    if (!c.scan.errors.empty()) return false;
    std::map<std::string, const MailFile*> present;
    for (const auto& file : c.scan.files) present[file.path] = &file;
    std::set<std::string> unchanged;
    for (const auto& row : meta.rows()) {
        if (row.location.path.empty()) {
            c.kept.push_back(row);
            continue;
        }
        auto it = present.find(row.location.path);
        bool same = it != present.end() && it->second->size == row.location.size &&
                    it->second->mtime == row.location.mtime;
        (same ? c.kept : c.dropped).push_back(row);
        if (same) unchanged.insert(row.location.path);
    }
    for (const auto& file : c.scan.files) {
        if (!unchanged.count(file.path)) c.toRead.push_back(file);
    }
    c.unchangedFiles = unchanged.size();
    return true;
}

struct NewReport {
    std::vector<std::string> added;                            // paths
    std::vector<std::pair<std::string, std::string>> removed;  // id, path
    std::vector<std::pair<std::string, std::string>> renamed;  // from, to
};

std::string where(const MessageLocation& l) {
    return l.part > 0 ? l.path + " (message " + std::to_string(l.part) + ")" : l.path;
}

// Reads what changed, removes what is gone and writes the account's rows anew.
bool applyChanges(EngineSession& engine, const Account& account, MetaStore& meta, Changes& c, bool progress,
                  long maxField, ImportCounts& counts, NewReport& report) {
    std::vector<std::pair<MetaRow, bool>> read;
    RowSink collect = [&read](const MetaRow& row, bool added, std::string&) {
        read.emplace_back(row, added);
        return true;
    };
    Importer importer(engine.index(), account.name, meta, collect, true, maxField);
    uint64_t bytes = 0;
    for (const auto& f : c.toRead) bytes += f.size;
    if (!importFiles(engine.index(), importer, c.toRead, bytes, progress, counts)) return false;

    std::set<std::string> stillThere;
    for (const auto& row : c.kept) stillThere.insert(row.id);
    std::map<std::string, const MetaRow*> gone;
    for (const auto& row : c.dropped)
        if (!gone.count(row.id)) gone[row.id] = &row;
    std::vector<MetaRow> rows = c.kept;
    for (const auto& entry : read) {
        const MetaRow& row = entry.first;
        auto old = gone.find(row.id);
        if (entry.second) {
            report.added.push_back(where(row.location));
        } else if (!stillThere.count(row.id) && old != gone.end() && old->second->location.path != row.location.path) {
            report.renamed.emplace_back(where(old->second->location), where(row.location));
        }
        stillThere.insert(row.id);
        rows.push_back(row);
    }
    std::list<QuarnField> removals;
    for (const auto& entry : gone) {
        if (stillThere.count(entry.first)) continue;
        removals.emplace_back(u"id", toUtf16(entry.first));
        report.removed.emplace_back(entry.first, where(entry.second->location));
    }
    if (!removals.empty()) {
        int rc = engine.index().remove(toUtf16(account.name), u"mail", removals);
        if (rc != 0) {
            reportEngineError("the engine refused to remove " + std::to_string(removals.size()) + " messages", rc);
            return false;
        }
        if (!engine.index().waitUntilApplied(kApplyTimeoutMs)) {
            reportError("the engine did not apply the removals in time",
                        "they are safe in DATA/record.dat; the next quarnix command goes on with them");
            return false;
        }
    }
    std::string error;
    if (!meta.rewrite(std::move(rows), error)) {
        reportError(error, "the index is up to date; run 'quarnix new' again once DATA is writable");
        return false;
    }
    return true;
}

void printNewReport(const Account& account, const NewReport& r, size_t unchanged) {
    std::printf("account '%s': %zu added, %zu removed, %zu renamed, %zu files unchanged\n", account.name.c_str(),
                r.added.size(), r.removed.size(), r.renamed.size(), unchanged);
    for (const auto& path : r.added) std::printf("  added    %s\n", singleLine(sanitizeUtf8(path)).c_str());
    for (const auto& entry : r.removed)
        std::printf("  removed  %s  (was %s)\n", entry.first.c_str(), singleLine(sanitizeUtf8(entry.second)).c_str());
    for (const auto& entry : r.renamed)
        std::printf("  renamed  %s -> %s\n", singleLine(sanitizeUtf8(entry.first)).c_str(),
                    singleLine(sanitizeUtf8(entry.second)).c_str());
}

bool loadAccountSources(const DataDir& dir, const Account& account, std::vector<std::string>& sources) {
    std::string error;
    if (!loadSources(sourcesFile(dir, account), sources, error)) {
        reportError(error);
        return false;
    }
    if (!sources.empty()) return true;
    reportError("account '" + account.name + "' has no recorded sources (it was imported by an earlier version)",
                "import its sources once more: 'quarnix import " + account.name + " SOURCE...'; nothing is added twice");
    return false;
}

struct AccountCommand {
    DataDir dir;
    std::vector<Account> all;       // every account of DATA
    std::vector<Account> accounts;  // the one named, or all
    bool progress = true;
};

// Parses "COMMAND [options] [ACCOUNT]" and opens DATA. False when the command is done
// (help, or a reported error) with its exit status.
bool openAccountCommand(const char* command, const char* usage, const std::vector<std::string>& args,
                        bool accountRequired, AccountCommand& out, int& exit) {
    ParsedArgs parsed;
    if (!parseCommand(command, usage, args, {{"no-progress", false}}, parsed, exit)) return false;
    size_t words = parsed.positional.size();
    if (words > 1 || (accountRequired && words == 0)) {
        std::fputs(usage, stderr);
        exit = kExitUsage;
        return false;
    }
    out.progress = !parsed.has("no-progress");
    exit = kExitFailed;
    return openDataDir(parsed, out.dir, out.all) &&
           selectAccounts(out.dir, out.all, words == 1 ? parsed.positional[0] : "", out.accounts);
}

}  // namespace

int runNew(const std::vector<std::string>& args) {
    AccountCommand a;
    int exit = kExitOk;
    if (!openAccountCommand("new", kNewUsage, args, false, a, exit)) return exit;
    const DataDir& dir = a.dir;

    long maxField = maxFieldBytes(dir);
    EngineSession engine;  // started only when something changed
    // Writes an interrupted run left in the task log are applied when the engine starts.
    TaskLogStats log;
    std::string logError;
    if (readTaskLogStats(dir.taskLog(), log, logError) && log.queued.tasks + log.taken.tasks > 0) {
        if (!engine.start(dir, a.all)) return kExitFailed;
        std::printf("applied %d writes that an earlier run left queued\n", log.queued.tasks + log.taken.tasks);
    }
    bool ok = true;
    for (const auto& account : a.accounts) {
        std::vector<std::string> sources;
        MetaStore meta;
        std::string error;
        if (!loadAccountSources(dir, account, sources)) {
            ok = false;
            continue;
        }
        if (!meta.load(metaFile(dir, account), error)) {
            reportError(error);
            ok = false;
            continue;
        }
        Changes changes;
        if (!findChanges(meta, sources, changes)) {
            // A source that vanished whole is more likely unmounted than emptied.
            for (const auto& e : changes.scan.errors) reportError("cannot read " + e);
            reportError("account '" + account.name + "' was left as it is",
                        "make its sources readable again, or import the account anew under another name");
            ok = false;
            continue;
        }
        NewReport report;
        ImportCounts counts;
        if (!changes.toRead.empty() || !changes.dropped.empty()) {
            if (!engine.running() && !engine.start(dir, a.all)) return kExitFailed;
            if (!applyChanges(engine, account, meta, changes, a.progress, maxField, counts, report)) {
                ok = false;
                continue;
            }
        }
        printNewReport(account, report, changes.unchangedFiles);
        reportImportDetails(counts, changes.scan, maxField);
    }
    return ok ? kExitOk : kExitFailed;
}

int runReindex(const std::vector<std::string>& args) {
    AccountCommand a;
    int exit = kExitOk;
    if (!openAccountCommand("reindex", kReindexUsage, args, true, a, exit)) return exit;
    const DataDir& dir = a.dir;
    const Account& account = a.accounts.front();
    std::vector<std::string> sources;
    if (!loadAccountSources(dir, account, sources)) return kExitFailed;
    SourceScan scan = scanSources(sources);
    if (!scan.errors.empty()) {
        for (const auto& e : scan.errors) reportError("cannot read " + e);
        reportError("the index of account '" + account.name + "' was left as it is",
                    "make its sources readable again, then run 'quarnix reindex " + account.name + "'");
        return kExitFailed;
    }

    EngineSession engine;
    if (!engine.start(dir, a.all) || !engine.rebuildAccount(account)) return kExitFailed;
    MetaStore meta;
    std::string error;
    if (!meta.load(metaFile(dir, account), error) || !meta.rewrite({}, error)) {
        reportError(error, "check that DATA is writable");
        return kExitFailed;
    }
    long maxField = maxFieldBytes(dir);
    Importer importer(engine.index(), account.name, meta, appendTo(meta), false, maxField);
    ImportCounts counts;
    bool ok = importFiles(engine.index(), importer, scan.files, scan.totalBytes, a.progress, counts);
    engine.stop();
    std::printf("reindexed account '%s': %llu messages from %zu sources; %llu duplicates, %zu unreadable\n",
                account.name.c_str(), static_cast<unsigned long long>(counts.imported), sources.size(),
                static_cast<unsigned long long>(counts.present), counts.unreadable.size());
    reportImportDetails(counts, scan, maxField);
    return ok ? kExitOk : kExitFailed;
}

}  // namespace cli
