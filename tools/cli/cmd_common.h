// Pieces that several subcommands share.
#ifndef QUARNIX_TOOLS_CLI_CMD_COMMON_H
#define QUARNIX_TOOLS_CLI_CMD_COMMON_H

#include <string>
#include <vector>

#include "cli/data_dir.h"
#include "quarnix.h"

namespace cli {

// Reports and returns false when DATA has no settings (init was not run there).
bool requireDataDir(const DataDir& dir);
bool isHelp(const std::vector<std::string>& args);
std::string metaFile(const DataDir& dir, const Account& account);
// The return text of every document of the table: a range from "" (which also takes the
// documents without a value) to the top. Reports the error and returns false on failure.
bool listAllIds(QuarnIndex& index, const std::string& account, const std::string& table,
                const std::string& rangeField, std::vector<std::string>& ids);
// The highest code point: appended to a range's end, it includes every value that starts
// with that end.
extern const char16_t kRangeTop[];

}  // namespace cli

#endif
