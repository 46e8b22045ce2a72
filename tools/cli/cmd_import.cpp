/*
 * Runs one import from the typed words to the printed totals. The words and the sources are
 * checked first, so a bad one ends the run before the engine starts or DATA is written. With the
 * engine started, the account is registered if new, its sources are recorded, and the importer
 * turns the scanned files into documents and rows of the meta store. The rows are synced after the
 * engine has stopped, and the folder records follow only when that worked, because they let a
 * later run pass over those folders.
 */
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "cli/cmd_common.h"
#include "cli/commands.h"
#include "cli/engine_session.h"
#include "cli/errors.h"
#include "cli/importer.h"
#include "cli/mail_source.h"
#include "cli/utf.h"

namespace cli {

const char* const kImportUsage =
    "usage: quarnix import [options] ACCOUNT SOURCE...\n"
    "\n"
    "Imports mail into the table 'mail' of ACCOUNT, which is registered first when it is new.\n"
    "A SOURCE is a Maildir, a folder (searched recursively) of .eml files or other messages,\n"
    "a single message file or an mbox file. Messages that are already in the account (same\n"
    "Message-ID) are left out; messages and folders that cannot be read are listed and\n"
    "skipped. The sources are remembered for 'quarnix new' and 'quarnix reindex'.\n"
    "\n"
    "  --data DIR      the data directory\n"
    "  --no-progress   no progress line, even when standard error is a terminal\n";

namespace {

struct ImportArgs {
    DataDir dir;
    std::string account;
    std::vector<std::string> sources;  // absolute
    bool progress = true;
};

// False when the command is done (help, or a reported error) with its exit status.
bool parseImportArgs(const std::vector<std::string>& args, ImportArgs& out, int& exit) {
    ParsedArgs parsed;
    // parseCommand has already set exit here: 0 after help, 2 after wrong words.
    if (!parseCommand("import", kImportUsage, args, {{"no-progress", false}}, parsed, exit)) return false;
    if (parsed.positional.size() < 2) {
        std::fputs(kImportUsage, stderr);
        exit = kExitUsage;
        return false;
    }
    out.account = parsed.positional[0];
    std::string why;
    if (!validAccountName(out.account, why)) {
        // Picks the hint by looking for "longer" in the reason's text, so rewording that message
        // in validAccountName changes which hint is shown.
        bool tooLong = why.find("longer") != std::string::npos;
        exit = usageError("import", why + (tooLong ? "; give the account a shorter name"
                                                   : "; give the account a name of printable characters"));
        return false;
    }
    for (size_t i = 1; i < parsed.positional.size(); ++i) {
        // The sources are recorded for later runs, which may start in another directory, so
        // relative words must not be kept: "../mail" typed in /home/a/x becomes /home/a/mail. The
        // ".." is removed from the text alone, without following symbolic links. If no absolute
        // path can be formed, the word stays as typed.
        std::error_code ec;
        std::filesystem::path absolute = std::filesystem::absolute(parsed.positional[i], ec);
        out.sources.push_back(ec ? parsed.positional[i] : absolute.lexically_normal().string());
    }
    out.progress = !parsed.has("no-progress");
    std::vector<Account> ignored;
    // Set ahead of the call because openDataDir reports a failure without giving a status. On
    // success runImport does not look at exit.
    exit = kExitFailed;
    return openDataDir(parsed, out.dir, ignored);
}

void printSummary(const std::string& account, const ImportCounts& counts, double seconds) {
    // The rate counts every message seen, also those already present: 500 seen in 2.0 s print 250
    // msg/s. Zero seconds print 0 rather than divide by zero.
    std::printf("imported %llu of %llu messages into account '%s' in %.1f s (%.0f msg/s); "
                "%llu already present, %zu unreadable\n",
                static_cast<unsigned long long>(counts.imported), static_cast<unsigned long long>(counts.seen),
                account.c_str(), seconds, seconds > 0 ? static_cast<double>(counts.seen) / seconds : 0.0,
                static_cast<unsigned long long>(counts.present), counts.unreadable.size());
}

// A bulk import leaves the index with half-filled blocks: compacting it then makes it about
// a third smaller, and searches read fewer blocks. Not for a few messages more in a large
// account, whose compaction would cost more than it gives.
constexpr uint64_t kCompactAfter = 1000;

// Both limits must be met, and the quarter is an integer division. 1000 new messages are enough
// for an account that held 4003 (4003 / 4 = 1000) but not for one that held 4004 (1001). A first
// import has knownBefore 0, so only kCompactAfter counts.
bool worthCompacting(uint64_t imported, size_t knownBefore) {
    return imported >= kCompactAfter && imported >= knownBefore / 4;
}

// So that 'quarnix new' passes over the folders that do not change afterwards.
void recordFolders(const DataDir& dir, const Account& account, const SourceScan& scan) {
    // An import walks only the sources named on its command line, so the records on file are
    // loaded and handed over together with the new ones. A failed load skips the save, and either
    // failure ends in the same report.
    DirRecords known;
    std::string error;
    if (loadDirRecords(dirRecordsFile(dir, account), known, error) &&
        saveDirRecords(dirRecordsFile(dir, account), known, scan.dirs, error))
        return;
    reportError(error, "the messages are imported; 'quarnix new' reads every folder once more");
}

}  // namespace

int runImport(const std::vector<std::string>& args) {
    ImportArgs a;
    int exit = kExitOk;
    if (!parseImportArgs(args, a, exit)) return exit;
    auto started = std::chrono::steady_clock::now();

    // Resolving: the sources, then the account, before anything is written.
    SourceScan scan = scanSources(a.sources, scanOptions(a.dir));
    // One unreadable source stops the whole import, even when the others were scanned without
    // trouble.
    if (!scan.errors.empty()) {
        for (const auto& e : scan.errors) reportError("cannot read " + e);
        reportError("nothing was imported", "give existing Maildirs, folders or mbox files");
        return kExitFailed;
    }
    std::vector<Account> accounts;
    std::string error;
    if (!loadAccounts(a.dir, accounts, error)) {
        reportError(error, "fix or remove DATA/accounts.tsv");
        return kExitFailed;
    }
    const Account* known = findAccount(accounts, a.account);
    bool wasKnown = known != nullptr;
    // For a new account this is only a proposal: its directory name is chosen against the list
    // just read, and the check made once the engine runs may replace it.
    Account account = known ? *known : Account{a.account, "accounts/" + accountDirName(a.account, accounts)};

    // Running.
    EngineSession engine;
    if (!engine.start(a.dir, accounts)) return kExitFailed;
    if (!wasKnown) {
        // The engine now holds DATA for this process alone; an import that ran between
        // reading accounts.tsv and here may have registered the account already.
        std::vector<Account> current;
        if (!loadAccounts(a.dir, current, error)) {
            reportError(error, "fix or remove DATA/accounts.tsv");
            return kExitFailed;
        }
        const Account* registered = findAccount(current, a.account);
        // Takes over the entry on file, with the directory recorded there, instead of the one
        // proposed above. The last argument of registerAccount is then false, as the account is
        // already listed.
        if (registered) account = *registered;
        if (!engine.registerAccount(a.dir, account, registered == nullptr)) return kExitFailed;
    }
    // Recorded before the first message is imported, so an import that breaks off halfway still
    // leaves 'quarnix new' and 'quarnix reindex' the sources to walk.
    if (!addSources(sourcesFile(a.dir, account), a.sources, error)) {
        reportError(error, "check that DATA is writable");
        return kExitFailed;
    }
    MetaStore meta;
    if (!meta.load(metaFile(a.dir, account), error)) {
        reportError(error);
        return kExitFailed;
    }
    // Must be read before importFiles runs, since worthCompacting compares the new messages with
    // what the account held until then.
    const size_t knownBefore = meta.size();
    long maxField = maxFieldBytes(a.dir);
    Importer importer(engine.index(), a.account, meta, appendTo(meta), wasKnown, maxField);
    importer.setDeclaredFields(declaredMailFields(a.dir));
    ImportCounts counts;
    bool ok = importFiles(engine.index(), importer, scan.files, scan.totalBytes, a.progress, counts);
    // Stays negative unless a compaction succeeded, which is how the printing below knows whether
    // to mention one.
    double compactSeconds = -1;
    if (ok && worthCompacting(counts.imported, knownBefore)) {
        const auto compactStarted = std::chrono::steady_clock::now();
        const int rc = engine.index().merge(toUtf16(a.account));
        if (rc == 0) {
            compactSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - compactStarted).count();
        } else {
            // ok is left alone: a failed compaction does not fail the import.
            reportError("compacting the index failed (" + std::to_string(rc) + ")",
                        "the messages are imported and found as before; the next large import tries again");
        }
    }
    engine.stop();
    // If the sync fails, the folders are not recorded, so the next 'quarnix new' does not pass
    // over them on the strength of this import.
    if (ok && !meta.sync(error)) reportError(error, "the messages are imported; check that DATA is writable");
    else if (ok) recordFolders(a.dir, account, scan);

    // Printing.
    printSummary(a.account, counts,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (compactSeconds >= 0) std::printf("compacted the account's index in %.1f s\n", compactSeconds);
    reportImportDetails(counts, scan, maxField);
    // Fails the run only when not one message was imported or already present and at least one was
    // unreadable. Empty folders, or a few bad files among good ones, still count as success.
    if (ok && counts.imported == 0 && counts.present == 0 && !counts.unreadable.empty()) {
        reportError("none of the messages could be read", "check the files' permissions and contents");
        return kExitFailed;
    }
    return ok ? kExitOk : kExitFailed;
}

}  // namespace cli
