/*
 * Sorts a subcommand's words into positional words, flags and option values, and reads whole
 * numbers from text. One pass over the words does the sorting, checking each option against the
 * table the caller supplies. The first bad option stops the pass with a message, leaving in the
 * result whatever was gathered before it.
 */
#include "cli/args.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace cli {

std::string ParsedArgs::value(const std::string& option, const std::string& fallback) const {
    auto it = values.find(option);
    return it == values.end() ? fallback : it->second;
}

bool parseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& options, ParsedArgs& out,
               std::string& error) {
    out = ParsedArgs();
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A bare "--" has only two characters, so it lands in this branch with the plain words and
        // is told apart there.
        if (optionsEnded || arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            if (!optionsEnded && arg == "--") {
                optionsEnded = true;
            } else if (!optionsEnded && arg == "-h") {
                out.help = true;
            } else {
                out.positional.push_back(arg);
            }
            continue;
        }
        size_t eq = arg.find('=');
        // Only the first '=' splits: "--data=a=b" has eq at 6, giving the name "data" and the
        // value "a=b".
        std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        if (name == "help") {
            out.help = true;
            continue;
        }
        const OptionDef* found = nullptr;
        for (const auto& s : options)
            if (name == s.name) found = &s;
        if (!found) {
            error = "unknown option '--" + name + "'";
            return false;
        }
        if (!found->takesValue) {
            if (eq != std::string::npos) {
                error = "--" + name + " takes no value";
                return false;
            }
            out.flags.insert(name);
        } else if (eq != std::string::npos) {
            out.values[name] = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            // The next word is taken whatever it looks like, so "--data --help" stores "--help" as
            // the value; the increment keeps it from being parsed again.
            out.values[name] = args[++i];
        } else {
            error = "--" + name + " needs a value";
            return false;
        }
    }
    return true;
}

bool parseCount(const std::string& text, long min, long& out) {
    // strtol would itself accept a sign or skip a leading space, so these are refused first.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first non-digit, so "12x" leaves end on 'x' and fails. The upper bound
    // lets callers narrow the result to int; out changes only on success.
    if (errno != 0 || *end != '\0' || value < min || value > INT_MAX) return false;
    out = value;
    return true;
}

}  // namespace cli
