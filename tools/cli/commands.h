// The subcommands of the quarnix program; each returns the process's exit status.
#ifndef QUARNIX_TOOLS_CLI_COMMANDS_H
#define QUARNIX_TOOLS_CLI_COMMANDS_H

#include <string>
#include <vector>

namespace cli {

// args are the words after the subcommand's name.
int runInit(const std::vector<std::string>& args);
int runImport(const std::vector<std::string>& args);
int runNew(const std::vector<std::string>& args);
int runReindex(const std::vector<std::string>& args);
int runSearch(const std::vector<std::string>& args);
int runCount(const std::vector<std::string>& args);
int runShow(const std::vector<std::string>& args);
int runStats(const std::vector<std::string>& args);

int runMain(int argc, char** argv);

extern const char* const kUsage;
extern const char* const kInitUsage;
extern const char* const kImportUsage;
extern const char* const kNewUsage;
extern const char* const kReindexUsage;
extern const char* const kSearchUsage;
extern const char* const kCountUsage;
extern const char* const kShowUsage;
extern const char* const kStatsUsage;

}  // namespace cli

#endif
