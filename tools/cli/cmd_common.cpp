/*
 * Holds the steps that subcommands share between reading their words and doing their work.
 * parseCommand comes first, since its result carries the --data value from which openDataDir finds
 * the directory and loads the accounts; selectAccounts then narrows those to the ones asked for. A
 * step that fails has usually printed its message already, so the caller only needs to stop. The
 * remaining helpers build per-account paths, scan settings and the list of indexed ids.
 */
#include "cli/cmd_common.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "cli/errors.h"
#include "cli/utf.h"
#include "quarnix.h"

namespace cli {

// U+10FFFF, the highest code point, as a surrogate pair with a closing zero; it is the upper end
// of the range in listAllIds.
const char16_t kRangeTop[] = {0xDBFF, 0xDFFF, 0};

// False means the command is finished, not that it failed: help also returns false, with exit set
// to kExitOk. On true, exit is left untouched.
bool parseCommand(const char* command, const char* usage, const std::vector<std::string>& args,
                  std::vector<OptionDef> options, ParsedArgs& parsed, int& exit) {
    // options is a by-value copy, so adding "data" here gives the command that option without
    // changing the caller's table.
    options.push_back({"data", true});
    std::string error;
    if (!parseArgs(args, options, parsed, error)) {
        exit = usageError(command, error);
        return false;
    }
    if (parsed.help) {
        std::fputs(usage, stdout);
        exit = kExitOk;
        return false;
    }
    // Earlier versions took DATA as the first word; say so rather than take it for a name.
    std::error_code ec;
    // init is exempt because its word names a data directory. With ec passed, a path that cannot
    // be examined counts as absent instead of throwing.
    if (std::string(command) != "init" && !parsed.positional.empty() &&
        std::filesystem::exists(DataDir::at(parsed.positional.front()).settingsFile(), ec)) {
        exit = usageError(command, "'" + parsed.positional.front() +
                                       "' is a data directory; give it as --data DIR (or set QUARNIX_DATA)");
        return false;
    }
    return true;
}

// Returns the exit code so that a caller can report and set its result in one statement.
int usageError(const char* command, const std::string& what) {
    reportError(std::string(command) + ": " + what, std::string("see 'quarnix ") + command + " --help'");
    return kExitUsage;
}

bool chooseDataDir(const ParsedArgs& parsed, DataDir& dir) {
    std::string path = chooseDataPath(parsed.value("data"), std::getenv("QUARNIX_DATA"), std::getenv("XDG_DATA_HOME"),
                                      std::getenv("HOME"));
    if (path.empty()) {
        reportError("no data directory: neither --data, QUARNIX_DATA, XDG_DATA_HOME nor HOME is set",
                    "pass --data DIR");
        return false;
    }
    dir = DataDir::at(path);
    return true;
}

bool openDataDir(const ParsedArgs& parsed, DataDir& dir, std::vector<Account>& accounts) {
    if (!chooseDataDir(parsed, dir)) return false;
    std::error_code ec;
    // The settings file marks a directory as initialised; a directory that merely exists is not
    // enough.
    if (!std::filesystem::exists(dir.settingsFile(), ec)) {
        reportError(dir.root + " is not a quarnix data directory (no conf/quarnix.ini)",
                    "run 'quarnix init " + dir.root + "' first");
        return false;
    }
    std::string error;
    if (!loadAccounts(dir, accounts, error)) {
        reportError(error, "fix or remove DATA/accounts.tsv");
        return false;
    }
    return true;
}

// An empty name selects every account. True guarantees at least one entry in selected, because an
// empty account list is reported as an error.
bool selectAccounts(const DataDir& dir, const std::vector<Account>& all, const std::string& name,
                    std::vector<Account>& selected) {
    selected.clear();
    if (name.empty()) {
        selected = all;
        if (!selected.empty()) return true;
        reportError("there are no accounts in " + dir.root + " yet", "import mail first: 'quarnix import ACCOUNT SOURCE'");
        return false;
    }
    const Account* account = findAccount(all, name);
    if (account) {
        selected.push_back(*account);
        return true;
    }
    std::vector<std::string> names;
    for (const auto& known : all) names.push_back(known.name);
    reportError("no account '" + name + "' in " + dir.root + " (known: " + joinNames(names) + ")",
                "import mail first: 'quarnix import ACCOUNT SOURCE'");
    return false;
}

std::string metaFile(const DataDir& dir, const Account& account) {
    return accountPath(dir, account) + "/messages.tsv";
}

std::string dirRecordsFile(const DataDir& dir, const Account& account) {
    return accountPath(dir, account) + "/folders.tsv";
}

std::set<std::string> declaredMailFields(const DataDir& dir) {
    TableInfo info;
    std::string error;
    // A table description that cannot be loaded yields an empty set and the message is dropped, so
    // callers cannot tell this from a table without fields.
    if (!loadTableInfo(dir, "mail", info, error)) return {};
    return {info.fields.begin(), info.fields.end()};
}

ScanOptions scanOptions(const DataDir& dir, const DirRecords* known) {
    ScanOptions options;
    // Only the pointer is stored, so known must outlive the returned options.
    options.known = known;
    options.exclude.push_back(dir.root);
    return options;
}

std::string sourcesFile(const DataDir& dir, const Account& account) {
    return accountPath(dir, account) + "/sources.txt";
}

bool listAllIds(QuarnIndex& index, const std::string& account, const std::string& table,
                const std::string& rangeField, std::vector<std::string>& ids) {
    QuarnQuery query;
    // The range runs from the empty string to kRangeTop so that documents are matched by having a
    // value in rangeField, with no search word needed.
    query.setRangeField(QuarnQryRngFld(toUtf16(rangeField), u"", kRangeTop));
    query.setTop(kAllHits);
    QuarnHits hits;
    int rc = index.search(toUtf16(account), toUtf16(table), query, hits);
    if (rc != 0) {
        reportEngineError("cannot count the documents of account '" + account + "'", rc);
        return false;
    }
    // Cleared only after the search has succeeded, so a failure leaves the caller's ids as they
    // were.
    ids.clear();
    for (int i = 0; i < hits.size(); ++i) ids.push_back(toUtf8(hits.getDocReturnData(i)));
    return true;
}

std::string joinNames(const std::vector<std::string>& names, const char* none) {
    std::string out;
    // The separator depends on out being non-empty: "a" and "b" give "a, b", while a leading empty
    // name adds nothing. A list of only empty names therefore also returns none.
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? none : out;
}

}  // namespace cli
