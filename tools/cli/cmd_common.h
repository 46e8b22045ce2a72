// Pieces that several subcommands share.
#ifndef QUARNIX_TOOLS_CLI_CMD_COMMON_H
#define QUARNIX_TOOLS_CLI_CMD_COMMON_H

#include <set>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/data_dir.h"
#include "cli/mail_source.h"
#include "cli/meta_store.h"
#include "quarnix.h"

namespace cli {

// Parses a subcommand's words with its options and --data. Prints the usage and returns
// false when help was asked for (exit set to 0) or the words are wrong (exit set to 2).
bool parseCommand(const char* command, const char* usage, const std::vector<std::string>& args,
                  std::vector<OptionDef> options, ParsedArgs& parsed, int& exit);
// Reports a wrong command line and returns the exit status for it.
int usageError(const char* command, const std::string& what);
// The data directory of --data, $QUARNIX_DATA or the default one; reports and returns
// false when it is not set up (init was not run there) or accounts.tsv is unreadable.
bool openDataDir(const ParsedArgs& parsed, DataDir& dir, std::vector<Account>& accounts);
// The directory as openDataDir chooses it, whether or not it is set up.
bool chooseDataDir(const ParsedArgs& parsed, DataDir& dir);
// The accounts a command works on: the one named (reported when unknown), else all.
bool selectAccounts(const DataDir& dir, const std::vector<Account>& all, const std::string& name,
                    std::vector<Account>& selected);

std::string metaFile(const DataDir& dir, const Account& account);
std::string dirRecordsFile(const DataDir& dir, const Account& account);
// The fields that DATA's mail schema declares (empty when it cannot be read).
std::set<std::string> declaredMailFields(const DataDir& dir);
// How the sources of DATA are walked: DATA itself is left out when it lies inside one.
ScanOptions scanOptions(const DataDir& dir, const DirRecords* known = nullptr);
std::string sourcesFile(const DataDir& dir, const Account& account);
// The return text of every document of the table: a range from "" (which also takes the
// documents without a value) to the top. Reports the error and returns false on failure.
bool listAllIds(QuarnIndex& index, const std::string& account, const std::string& table,
                const std::string& rangeField, std::vector<std::string>& ids);
// The highest code point: appended to a range's end, it includes every value that starts
// with that end.
extern const char16_t kRangeTop[];
// Hits the engine may return in one search: all of them, for totals and --offset.
constexpr int kAllHits = 1 << 30;

std::string joinNames(const std::vector<std::string>& names, const char* none = "none");

}  // namespace cli

#endif
