#include <algorithm>
#include <cstdio>
#include <list>
#include <map>
#include <set>
#include <string_view>

#include "cli/cmd_common.h"
#include "cli/commands.h"
#include "cli/engine_session.h"
#include "cli/errors.h"
#include "cli/importer.h"
#include "cli/mail_fields.h"
#include "cli/mail_source.h"
#include "cli/task_log_stats.h"
#include "cli/utf.h"

namespace cli {

const char* const kNewUsage =
    "usage: quarnix new [options] [ACCOUNT]\n"
    "\n"
    "Scans again every source that ACCOUNT (or every account) was imported from: adds new\n"
    "messages, removes from the index the messages whose files are gone, and follows a file\n"
    "that a Maildir flag change renamed (cur/x:2,S -> cur/x:2,RS), with its new flags.\n"
    "A folder whose modification time did not change is not listed again (adding, removing\n"
    "or renaming a file changes it); in a folder that changed, files whose size and\n"
    "modification time did not change are not read again. A file written over in place\n"
    "leaves its folder's time alone: --full lists every folder and finds it.\n"
    "\n"
    "  --data DIR      the data directory\n"
    "  --full          list every folder, changed or not\n"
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
    std::set<std::string> kept;    // ids of the listed files that did not change, and of rows without a file
    std::vector<MailFile> toRead;  // new files and files that changed
    std::vector<MetaRow> dropped;  // rows of files that changed or are gone
    size_t unchangedFiles = 0;
};

// True when the walk listed a directory or met a file: only then can anything have changed.
bool listedAnything(const SourceScan& scan) {
    return !scan.files.empty() || scan.dirs.size() != scan.unchangedDirs.size();
}

bool inUnchangedDir(const SourceScan& scan, std::string_view path) {
    size_t slash = path.rfind('/');
    return slash != std::string_view::npos && scan.unchangedDirs.count(path.substr(0, slash)) != 0;
}

// The rows of the listed directories are compared with the files found by size and
// modification time (the others were not loaded).
void findChanges(const MetaStore& meta, Changes& c) {
    std::map<std::string, const MailFile*> present;
    for (const auto& file : c.scan.files) present[file.path] = &file;
    std::set<std::string> unchanged;
    for (const auto& row : meta.rows()) {
        if (row.location.path.empty() || inUnchangedDir(c.scan, row.location.path)) {
            c.kept.insert(row.id);
            continue;
        }
        auto it = present.find(row.location.path);
        bool same = it != present.end() && it->second->size == row.location.size &&
                    it->second->mtime == row.location.mtime;
        if (same) {
            c.kept.insert(row.id);
            unchanged.insert(row.location.path);
        } else {
            c.dropped.push_back(row);
        }
    }
    for (const auto& file : c.scan.files) {
        if (!unchanged.count(file.path)) c.toRead.push_back(file);
    }
    c.unchangedFiles = unchanged.size() + c.scan.unchangedFiles;
}

struct NewReport {
    std::vector<std::string> added;                            // paths
    std::vector<std::pair<std::string, std::string>> removed;  // id, path
    std::vector<std::pair<std::string, std::string>> renamed;  // from, to
    std::list<_QuarnUpdateRecord> moved;  // new folder, path and flags of renamed messages
};

std::string where(const MessageLocation& l) {
    return l.part > 0 ? l.path + " (message " + std::to_string(l.part) + ")" : l.path;
}

// A renamed file (a flag change, a move to another folder): the message's location fields anew.
void noteMove(const std::string& id, const MailFile* file, const std::set<std::string>& declared,
              NewReport& report) {
    if (!file) return;
    _QuarnUpdateRecord record;
    record.primaryField = QuarnField(u"id", toUtf16(id));
    for (const auto& field : locationFields(*file, declared))
        record.updateFields.emplace_back(toUtf16(field.first), toUtf16(field.second));
    if (!record.updateFields.empty()) report.moved.push_back(record);
}

// What the files read mean against the rows that were there: added, renamed or removed
// messages. A message is still there while a row outside the files read holds it.
void compareRows(const Changes& c, const std::vector<std::pair<MetaRow, bool>>& read, const MetaStore& meta,
                 const std::set<std::string>& declared, NewReport& report) {
    std::map<std::string, const MailFile*> files;
    for (const auto& f : c.toRead) files[f.path] = &f;
    std::set<std::string> stillThere = c.kept;
    std::map<std::string, const MetaRow*> gone;
    std::set<std::string> goneIds;
    for (const auto& row : c.dropped) {
        if (!gone.count(row.id)) gone[row.id] = &row;
        goneIds.insert(row.id);
    }
    const std::set<std::string> elsewhere = goneIds.empty() ? goneIds : meta.heldElsewhere(goneIds);
    auto there = [&](const std::string& id) { return stillThere.count(id) != 0 || elsewhere.count(id) != 0; };
    for (const auto& entry : read) {
        const MetaRow& row = entry.first;
        auto old = gone.find(row.id);
        if (entry.second) {
            report.added.push_back(where(row.location));
        } else if (!there(row.id) && old != gone.end() && old->second->location.path != row.location.path) {
            report.renamed.emplace_back(where(old->second->location), where(row.location));
            noteMove(row.id, files[row.location.path], declared, report);
        }
        stillThere.insert(row.id);
    }
    for (const auto& entry : gone) {
        if (!there(entry.first)) report.removed.emplace_back(entry.first, where(entry.second->location));
    }
}

// Hands the removals and the moves to the engine and waits until they are applied.
bool writeRemovalsAndMoves(EngineSession& engine, const Account& account, const NewReport& report) {
    std::list<QuarnField> removals;
    for (const auto& entry : report.removed) removals.emplace_back(u"id", toUtf16(entry.first));
    if (removals.empty() && report.moved.empty()) return true;
    int rc = removals.empty() ? 0 : engine.index().remove(toUtf16(account.name), u"mail", removals);
    if (rc != 0) {
        reportEngineError("the engine refused to remove " + std::to_string(removals.size()) + " messages", rc);
        return false;
    }
    rc = report.moved.empty() ? 0 : engine.index().update(toUtf16(account.name), u"mail", report.moved);
    if (rc != 0) {
        reportEngineError("the engine refused the new folders and flags of " + std::to_string(report.moved.size()) +
                              " messages", rc);
        return false;
    }
    if (!engine.index().waitUntilApplied(kApplyTimeoutMs)) {
        reportError("the engine did not apply the removals in time",
                    "they are safe in DATA/record.dat; the next quarnix command goes on with them");
        return false;
    }
    return true;
}

struct AccountCommand {
    DataDir dir;
    std::vector<Account> all;       // every account of DATA
    std::vector<Account> accounts;  // the one named, or all
    bool progress = true;
    bool full = false;  // --full: list every folder, changed or not
    long maxField = 0;
    std::set<std::string> declared;  // the mail schema's fields
};

// Reads what changed, removes what is gone and writes the account's rows anew.
bool applyChanges(EngineSession& engine, const AccountCommand& a, const Account& account, MetaStore& meta,
                  Changes& c, ImportCounts& counts, NewReport& report) {
    std::vector<std::pair<MetaRow, bool>> read;
    RowSink collect = [&read](const MetaRow& row, bool added, std::string&) {
        read.emplace_back(row, added);
        return true;
    };
    Importer importer(engine.index(), account.name, meta, collect, true, a.maxField);
    importer.setDeclaredFields(a.declared);
    uint64_t bytes = 0;
    for (const auto& f : c.toRead) bytes += f.size;
    if (!importFiles(engine.index(), importer, c.toRead, bytes, a.progress, counts)) return false;
    compareRows(c, read, meta, a.declared, report);
    if (!writeRemovalsAndMoves(engine, account, report)) return false;
    std::vector<MessageLocation> gone;
    for (const auto& row : c.dropped) gone.push_back(row.location);
    std::vector<MetaRow> rows;
    for (auto& entry : read) rows.push_back(std::move(entry.first));
    std::string error;
    if (!meta.change(gone, rows, error)) {
        reportError(error, "the index is up to date; run 'quarnix new' again once DATA is writable");
        return false;
    }
    if (meta.wantsCompaction() && !meta.compact(error))
        reportError(error, "the index is up to date; the next 'quarnix new' tries again");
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

// Parses "COMMAND [options] [ACCOUNT]" and opens DATA. False when the command is done
// (help, or a reported error) with its exit status.
bool openAccountCommand(const char* command, const char* usage, const std::vector<std::string>& args,
                        bool accountRequired, AccountCommand& out, int& exit) {
    ParsedArgs parsed;
    std::vector<OptionDef> options = {{"no-progress", false}};
    if (std::string(command) == "new") options.push_back({"full", false});
    if (!parseCommand(command, usage, args, options, parsed, exit)) return false;
    size_t words = parsed.positional.size();
    if (words > 1 || (accountRequired && words == 0)) {
        std::fputs(usage, stderr);
        exit = kExitUsage;
        return false;
    }
    out.progress = !parsed.has("no-progress");
    exit = kExitFailed;
    if (!openDataDir(parsed, out.dir, out.all) ||
        !selectAccounts(out.dir, out.all, words == 1 ? parsed.positional[0] : "", out.accounts))
        return false;
    out.maxField = maxFieldBytes(out.dir);
    out.declared = declaredMailFields(out.dir);
    out.full = parsed.has("full");
    return true;
}

// The walk of an account's sources, passing over the folders that did not change.
bool walkAccount(const AccountCommand& a, const Account& account, Changes& c, DirRecords& known) {
    std::vector<std::string> sources;
    if (!loadAccountSources(a.dir, account, sources)) return false;
    std::string error;
    // Without a readable record every folder is listed, which is only slower.
    if (a.full || !loadDirRecords(dirRecordsFile(a.dir, account), known, error)) known.clear();
    c.scan = scanSources(sources, scanOptions(a.dir, &known));
    if (c.scan.errors.empty()) return true;
    // A source that vanished whole is more likely unmounted than emptied.
    for (const auto& e : c.scan.errors) reportError("cannot read " + e);
    reportError("account '" + account.name + "' was left as it is",
                "make its sources readable again, or import the account anew under another name");
    return false;
}

// 'new' for one account; the engine is started once something changed. fatal: the engine
// could not start, so no other account can be followed either.
bool followAccount(EngineSession& engine, const AccountCommand& a, const Account& account, bool& fatal) {
    Changes changes;
    DirRecords known;
    if (!walkAccount(a, account, changes, known)) return false;
    NewReport report;
    ImportCounts counts;
    changes.unchangedFiles = changes.scan.unchangedFiles;
    if (listedAnything(changes.scan)) {
        MetaStore meta;
        std::string error;
        // The rows of folders that were not listed stay as they are: only their ids count.
        // Rows come folder by folder, so the last folder's answer is asked again.
        std::string lastDir;
        bool lastListed = true;
        auto listed = [&](std::string_view path) {
            const std::string_view dir = path.substr(0, std::min(path.size(), path.rfind('/')));
            if (dir == lastDir) return lastListed;
            lastDir = std::string(dir);
            lastListed = !inUnchangedDir(changes.scan, path);
            return lastListed;
        };
        if (!meta.load(metaFile(a.dir, account), error, listed)) {
            reportError(error);
            return false;
        }
        findChanges(meta, changes);
        if (!changes.toRead.empty() || !changes.dropped.empty()) {
            fatal = !engine.running() && !engine.start(a.dir, a.all);
            if (fatal) return false;
            if (!applyChanges(engine, a, account, meta, changes, counts, report)) return false;
        }
        std::string recordError;
        if (!saveDirRecords(dirRecordsFile(a.dir, account), {}, changes.scan.dirs, recordError))
            reportError(recordError, "the index is up to date; the next 'quarnix new' lists every folder again");
    }
    printNewReport(account, report, changes.unchangedFiles);
    reportImportDetails(counts, changes.scan, a.maxField);
    return true;
}

}  // namespace

int runNew(const std::vector<std::string>& args) {
    AccountCommand a;
    int exit = kExitOk;
    if (!openAccountCommand("new", kNewUsage, args, false, a, exit)) return exit;
    EngineSession engine;  // started only when something changed
    // Writes an interrupted run left in the task log are applied when the engine starts.
    TaskLogStats log;
    std::string logError;
    if (readTaskLogStats(a.dir.taskLog(), log, logError, true) && log.queued.tasks + log.taken.tasks > 0) {
        if (!engine.start(a.dir, a.all)) return kExitFailed;
        std::printf("applied %d writes that an earlier run left queued\n", log.queued.tasks + log.taken.tasks);
    }
    bool ok = true;
    for (const auto& account : a.accounts) {
        bool fatal = false;
        if (!followAccount(engine, a, account, fatal)) {
            if (fatal) return kExitFailed;
            ok = false;
        }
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
    SourceScan scan = scanSources(sources, scanOptions(dir));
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
    Importer importer(engine.index(), account.name, meta, appendTo(meta), false, a.maxField);
    importer.setDeclaredFields(a.declared);
    ImportCounts counts;
    bool ok = importFiles(engine.index(), importer, scan.files, scan.totalBytes, a.progress, counts);
    engine.stop();
    std::string recordError;
    if (ok && !meta.sync(recordError)) {
        reportError(recordError, "the index is built; check that DATA is writable");
        ok = false;
    }
    if (ok && !saveDirRecords(dirRecordsFile(dir, account), {}, scan.dirs, recordError))
        reportError(recordError, "the index is built; the next 'quarnix new' lists every folder again");
    std::printf("reindexed account '%s': %llu messages from %zu sources; %llu duplicates, %zu unreadable\n",
                account.name.c_str(), static_cast<unsigned long long>(counts.imported), sources.size(),
                static_cast<unsigned long long>(counts.present), counts.unreadable.size());
    reportImportDetails(counts, scan, a.maxField);
    return ok ? kExitOk : kExitFailed;
}

}  // namespace cli
