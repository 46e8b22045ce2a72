/*
 * Turns engine codes into reports on standard error. The wording has two sources: the library's
 * English table says what a code means, and the table here says what the user can do about it.
 * reportEngineError joins both and hands the result to reportError, which does the printing and
 * also serves failures that have no engine code. A code missing from either table still gives a
 * usable report, because each lookup has a fallback.
 */
#include "cli/errors.h"

#include <cstdio>

#include "quarnix.h"

namespace cli {

// The extern declaration in errors.h gives this constant external linkage; a namespace-level const
// is otherwise private to its file. It must stay above kHints, whose entries copy the pointer
// while the table is initialised.
const char* const kDamagedTaskLogHint =
    "the next command that starts the engine (import, new, reindex) rebuilds DATA/record.dat from its whole "
    "records and keeps the damaged file as DATA/record.dat.damaged-<time>; the indexes keep what was applied; "
    "run 'quarnix new' afterwards to write again what was lost";

namespace {

// What a user of the command line can do about the codes it commonly meets; the
// meaning of every code comes from the library's table.
struct CodeHint {
    // The key, compared for equality with the code that an engine call returned.
    int code;
    // Points to text that lasts as long as the program, so an entry owns nothing and frees
    // nothing.
    const char* hint;
};

// The order of entries carries no meaning as long as each code stands here once; with a duplicate,
// lookup would return the first and the later hint would never show. Several codes may share one
// hint, as the two task-log codes do with kDamagedTaskLogHint. A code needs an entry only when
// there is more specific advice than the engine log, which hintFor names otherwise.
const CodeHint kHints[] = {
    {quarnix::kErrOutOfMemory, "the process ran out of memory; close other programs and retry"},
    {quarnix::kErrOpeningFileFailed, "check the permissions of DATA and its files"},
    {quarnix::kErrWritingFileFailed, "check free space and permissions under DATA"},
    {quarnix::kErrReadingFileFailed, "check the permissions of DATA and its files"},
    {quarnix::kErrNullPointer, "the process may be out of memory; retry"},
    {quarnix::kErrCreatingDirectoryFailed, "check that DATA is writable"},
    {quarnix::kErrXapian,
     "the search library failed on an index; see DATA/quarnixLog.log, and if an index is damaged run "
     "'quarnix reindex ACCOUNT'"},
    {quarnix::kErrReadSettings, "run 'quarnix init DATA' to write DATA/conf/quarnix.ini"},
    {quarnix::kErrNoValidTable, "add 'Tables=mail,contact' under [Schema] in DATA/conf/quarnix.ini"},
    {quarnix::kErrReadTableDefinition, "run 'quarnix init DATA' to write the missing DATA/conf/<table>.ini"},
    {quarnix::kErrTableNoName, "fix DATA/conf/<table>.ini or remove it and run 'quarnix init DATA'"},
    {quarnix::kErrTableNoField, "fix DATA/conf/<table>.ini or remove it and run 'quarnix init DATA'"},
    {quarnix::kErrTableNoReturn, "fix DATA/conf/<table>.ini or remove it and run 'quarnix init DATA'"},
    {quarnix::kErrSimilarField, "rename one of the fields in DATA/conf/<table>.ini"},
    {quarnix::kErrWorkerNotReady, "retry in a moment: the engine is still starting"},
    {quarnix::kErrNoWaitIgnored, "retry later, or set Wait=1 in quarnix.ini"},
    {quarnix::kErrQueryFormat, "give at least one FIELD:value or a --range"},
    {quarnix::kErrTopNotPositive, "pass --top with a number of 1 or more"},
    {quarnix::kErrRangeFieldEmpty, "write --range FIELD:BEGIN..END"},
    {quarnix::kErrRangeBeginAfterEnd, "swap BEGIN and END in --range"},
    {quarnix::kErrIllegalCharacter, "exact fields (such as id) take no blanks or punctuation like . - : ( )"},
    {quarnix::kErrNoSuchAccount, "import into the account first: 'quarnix import ACCOUNT SOURCE'"},
    {quarnix::kErrAccountExists, "the account exists already; import into it by its name"},
    {quarnix::kErrSearchFieldNotIndexed, "search one of the table's Index fields (see DATA/conf/<table>.ini)"},
    {quarnix::kErrDiskFull, "free some space on the volume of DATA; the engine resumes by itself"},
    {quarnix::kErrNoSuchField, "use a field declared in DATA/conf/<table>.ini"},
    {quarnix::kErrNoSuchSortField, "sort by a field listed under Sort= in DATA/conf/<table>.ini"},
    {quarnix::kErrNoSuchRangeField, "use a field listed under Range= in DATA/conf/<table>.ini"},
    {quarnix::kErrNoSuchTable, "use a table named in Tables= of DATA/conf/quarnix.ini (mail or contact)"},
    {quarnix::kErrDataFileInit,
     "another quarnix process is using DATA, or DATA/record.dat is not writable; stop it or fix the permissions"},
    {quarnix::kErrDataFileFormat, kDamagedTaskLogHint},
    {quarnix::kErrDataFileWrite, "check free space and the permissions of DATA/record.dat"},
    {quarnix::kErrDataFileRead, kDamagedTaskLogHint},
    {quarnix::kErrNotInitialised, "retry in a moment: the engine is still starting"},
    {quarnix::kErrVersionFileNotInit, "an account's index is damaged; run 'quarnix reindex ACCOUNT'"},
    {quarnix::kErrReadVersionFile, "an account's index is damaged; run 'quarnix reindex ACCOUNT'"},
    {quarnix::kErrDatabaseInit,
     "check the permissions and free space under DATA/accounts; if an index is damaged, run "
     "'quarnix reindex ACCOUNT'"},
    {quarnix::kErrUnsupportedOperator, "the engine does not know this operator; use AND, OR and NOT"},
    {quarnix::kErrQueryFieldNoValue, "write FIELD:value"},
    {quarnix::kErrQueryFieldNoName, "write FIELD:value"},
    {quarnix::kErrNothingToExclude, "join the exclusion with AND to a condition, e.g. 'openbmc -kernel'"},
    {quarnix::kErrReadOnlyEngine, "this is a fault of quarnix; please report it with the command"},
};

const CodeHint* lookup(int code) {
    // A linear scan is enough for a table this short that is read only when something is reported.
    // The returned pointer refers to the static table and stays valid.
    for (const auto& entry : kHints)
        if (entry.code == code) return &entry;
    return nullptr;
}

}  // namespace

// Gives "error <code>: <English text>", or just "error <code>" when the library has no English
// text for it. The null test has to come before the concatenation, since adding a null char
// pointer to a std::string is undefined.
std::string describeCode(int code) {
    // The command line speaks English; the library's own text stays in its log and table.
    const char* english = GetErrorMessageEnglish(code);
    std::string out = "error " + std::to_string(code);
    return english ? out + ": " + english : out;
}

// Returns a copy of the table's hint, or the pointer to the engine log for a code without an
// entry, so callers need no test for an unknown code.
std::string hintFor(int code) {
    const CodeHint* entry = lookup(code);
    return entry ? entry->hint : "DATA/quarnixLog.log tells what the engine was doing";
}

// Both texts are passed as arguments to a fixed format, so a percent sign in a path or account
// name prints as it is. An empty hint drops the second line.
void reportError(const std::string& what, const std::string& hint) {
    std::fprintf(stderr, "quarnix: %s\n", what.c_str());
    if (!hint.empty()) std::fprintf(stderr, "  what to do: %s\n", hint.c_str());
}

// An empty hint means "look it up", not "print none". With kErrAccountExists and no hint, the
// first line holds what, the code and its meaning, and the second advises importing into the
// account by its name.
void reportEngineError(const std::string& what, int code, const std::string& hint) {
    reportError(what + ": " + describeCode(code), hint.empty() ? hintFor(code) : hint);
}

}  // namespace cli
