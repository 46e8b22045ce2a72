// The command line of one subcommand: options, their values and the positional words.
//
// Only words that begin with "--" are options, so a query word such as "-kernel" stays a
// word; "-h" is the one short option. "--name=value" and "--name value" are the same, and
// "--" ends the options.
#ifndef QUARNIX_TOOLS_CLI_ARGS_H
#define QUARNIX_TOOLS_CLI_ARGS_H

#include <map>
#include <set>
#include <string>
#include <vector>

namespace cli {

struct OptionDef {
    const char* name;  // without the leading "--"
    bool takesValue;
};

struct ParsedArgs {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  // options with a value, the last one given
    std::set<std::string> flags;                // options without a value
    bool help = false;

    bool has(const std::string& flag) const { return flags.count(flag) != 0; }
    std::string value(const std::string& option, const std::string& fallback = std::string()) const;
};

// False, with a message for the user, for an unknown option or a value that is missing
// or given to an option without one.
bool parseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& options, ParsedArgs& out,
               std::string& error);

// A whole number from min up; false for anything else.
bool parseCount(const std::string& text, long min, long& out);

}  // namespace cli

#endif
