#include "cli/errors.h"

#include <cstdio>

#include "quarnix.h"

namespace cli {

namespace {

struct CodeText {
    int code;
    const char* gloss;
    const char* hint;
};

const CodeText kCodes[] = {
    {-29, "the engine could not be created", "the process may be out of memory; retry"},
    {-101, "reading the settings file failed", "run 'quarnix init DATA' to write DATA/conf/quarnix.ini"},
    {-102, "the settings file names no table", "add 'Tables=mail,contact' under [Schema] in DATA/conf/quarnix.ini"},
    {-121, "reading a table schema file failed", "run 'quarnix init DATA' to write the missing DATA/conf/<table>.ini"},
    {-122, "a table schema has no Name", "fix DATA/conf/<table>.ini or remove it and run 'quarnix init DATA'"},
    {-123, "a table schema has no Field", "fix DATA/conf/<table>.ini or remove it and run 'quarnix init DATA'"},
    {-124, "a table schema has no Return field", "fix DATA/conf/<table>.ini or remove it and run 'quarnix init DATA'"},
    {-127, "two field names of a table begin alike", "rename one of the fields in DATA/conf/<table>.ini"},
    {-202, "the engine's queue is full or the engine is not ready", "retry later, or set Wait=1 in quarnix.ini"},
    {-206, "the query has no condition", "give at least one FIELD:value or a --range"},
    {-207, "top must be greater than zero", "pass --top with a number of 1 or more"},
    {-208, "a range bound without a range field", "write --range FIELD:BEGIN..END"},
    {-210, "the range begins after it ends", "swap BEGIN and END in --range"},
    {-211, "a value holds characters that an exact field refuses",
     "exact fields (such as id) take no blanks or punctuation like . - : ( )"},
    {-212, "no such account", "import into the account first: 'quarnix import DATA ACCOUNT SOURCE'"},
    {-214, "searches work only on indexed fields", "search one of the table's Index fields (see DATA/conf/<table>.ini)"},
    {-217, "not enough free disk space", "free some space on the volume of DATA; the engine resumes by itself"},
    {-551, "the table has no such field", "use a field declared in DATA/conf/<table>.ini"},
    {-554, "the field cannot sort", "sort by a field listed under Sort= in DATA/conf/<table>.ini"},
    {-555, "the field cannot bound a range", "use a field listed under Range= in DATA/conf/<table>.ini"},
    {-801, "no such table", "use a table named in Tables= of DATA/conf/quarnix.ini (mail or contact)"},
    {-901, "the task log cannot be opened",
     "another quarnix process is using DATA, or DATA/record.dat is not writable; stop it or fix the permissions"},
    {-905, "the task log is damaged", "move DATA/record.dat away; writes not yet applied in it are lost"},
    {-1004, "an account's database cannot be opened", "check the permissions and free space under DATA/accounts"},
    {-1101, "the query uses an unknown operator", "use AND and OR only"},
    {-1102, "a query field has no value", "write FIELD:value"},
    {-1103, "a query value has no field", "write FIELD:value"},
};

const CodeText* lookup(int code) {
    for (const auto& entry : kCodes)
        if (entry.code == code) return &entry;
    return nullptr;
}

}  // namespace

std::string describeCode(int code) {
    const char* message = GetErrorMessageUtf8(code);
    const CodeText* entry = lookup(code);
    std::string out = "error " + std::to_string(code);
    if (message && entry) return out + " (" + message + ": " + entry->gloss + ")";
    if (message) return out + " (" + message + ")";
    if (entry) return out + " (" + entry->gloss + ")";
    return out;
}

std::string hintFor(int code) {
    const CodeText* entry = lookup(code);
    return entry ? entry->hint : "";
}

void reportError(const std::string& what, const std::string& hint) {
    std::fprintf(stderr, "quarnix: %s\n", what.c_str());
    if (!hint.empty()) std::fprintf(stderr, "  what to do: %s\n", hint.c_str());
}

void reportEngineError(const std::string& what, int code, const std::string& hint) {
    reportError(what + ": " + describeCode(code), hint.empty() ? hintFor(code) : hint);
}

}  // namespace cli
