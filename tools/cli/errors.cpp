#include "cli/errors.h"

#include <cstdio>

#include "quarnix.h"

namespace cli {

const char* const kDamagedTaskLogHint =
    "the engine will not start on a damaged DATA/record.dat: move it away (mv DATA/record.dat "
    "DATA/record.dat.damaged); the indexes keep what was applied, writes not yet applied are lost, so run "
    "'quarnix new' afterwards";

namespace {

// What a user of the command line can do about the codes it commonly meets; the
// meaning of every code comes from the library's table.
struct CodeHint {
    int code;
    const char* hint;
};

const CodeHint kHints[] = {
    {-13, "the process ran out of memory; close other programs and retry"},
    {-15, "check the permissions of DATA and its files"},
    {-17, "check free space and permissions under DATA"},
    {-18, "check the permissions of DATA and its files"},
    {-29, "the process may be out of memory; retry"},
    {-31, "check that DATA is writable"},
    {-32, "the search library failed on an index; see DATA/quarnixLog.log, and if an index is damaged run "
          "'quarnix reindex ACCOUNT'"},
    {-101, "run 'quarnix init DATA' to write DATA/conf/quarnix.ini"},
    {-102, "add 'Tables=mail,contact' under [Schema] in DATA/conf/quarnix.ini"},
    {-121, "run 'quarnix init DATA' to write the missing DATA/conf/<table>.ini"},
    {-122, "fix DATA/conf/<table>.ini or remove it and run 'quarnix init DATA'"},
    {-123, "fix DATA/conf/<table>.ini or remove it and run 'quarnix init DATA'"},
    {-124, "fix DATA/conf/<table>.ini or remove it and run 'quarnix init DATA'"},
    {-127, "rename one of the fields in DATA/conf/<table>.ini"},
    {-201, "retry in a moment: the engine is still starting"},
    {-202, "retry later, or set Wait=1 in quarnix.ini"},
    {-206, "give at least one FIELD:value or a --range"},
    {-207, "pass --top with a number of 1 or more"},
    {-208, "write --range FIELD:BEGIN..END"},
    {-210, "swap BEGIN and END in --range"},
    {-211, "exact fields (such as id) take no blanks or punctuation like . - : ( )"},
    {-212, "import into the account first: 'quarnix import ACCOUNT SOURCE'"},
    {-213, "the account exists already; import into it by its name"},
    {-214, "search one of the table's Index fields (see DATA/conf/<table>.ini)"},
    {-217, "free some space on the volume of DATA; the engine resumes by itself"},
    {-551, "use a field declared in DATA/conf/<table>.ini"},
    {-554, "sort by a field listed under Sort= in DATA/conf/<table>.ini"},
    {-555, "use a field listed under Range= in DATA/conf/<table>.ini"},
    {-801, "use a table named in Tables= of DATA/conf/quarnix.ini (mail or contact)"},
    {-901, "another quarnix process is using DATA, or DATA/record.dat is not writable; stop it or fix the permissions"},
    {-905, kDamagedTaskLogHint},
    {-906, "check free space and the permissions of DATA/record.dat"},
    {-907, kDamagedTaskLogHint},
    {-1001, "retry in a moment: the engine is still starting"},
    {-1002, "an account's index is damaged; run 'quarnix reindex ACCOUNT'"},
    {-1003, "an account's index is damaged; run 'quarnix reindex ACCOUNT'"},
    {-1004, "check the permissions and free space under DATA/accounts; if an index is damaged, run "
            "'quarnix reindex ACCOUNT'"},
    {-1101, "the engine does not know this operator; use AND, OR and NOT"},
    {-1102, "write FIELD:value"},
    {-1103, "write FIELD:value"},
    {-1104, "join the exclusion with AND to a condition, e.g. 'openbmc -kernel'"},
    {-1105, "this is a fault of quarnix; please report it with the command"},
};

const CodeHint* lookup(int code) {
    for (const auto& entry : kHints)
        if (entry.code == code) return &entry;
    return nullptr;
}

}  // namespace

std::string describeCode(int code) {
    // The command line speaks English; the library's own text stays in its log and table.
    const char* english = GetErrorMessageEnglish(code);
    std::string out = "error " + std::to_string(code);
    return english ? out + ": " + english : out;
}

std::string hintFor(int code) {
    const CodeHint* entry = lookup(code);
    return entry ? entry->hint : "DATA/quarnixLog.log tells what the engine was doing";
}

void reportError(const std::string& what, const std::string& hint) {
    std::fprintf(stderr, "quarnix: %s\n", what.c_str());
    if (!hint.empty()) std::fprintf(stderr, "  what to do: %s\n", hint.c_str());
}

void reportEngineError(const std::string& what, int code, const std::string& hint) {
    reportError(what + ": " + describeCode(code), hint.empty() ? hintFor(code) : hint);
}

}  // namespace cli
