/*
 * Turns the program's arguments into one call of a subcommand and hands back its exit status.
 * Leading global options are set aside until the command word is found, then put in front of that
 * command's own words, so each subcommand parses a single list. Help and version are answered
 * before the table of commands is searched. Usage goes to standard output when asked for and to
 * standard error when the command line is wrong.
 */
#include <cstdio>
#include <exception>
#include <string>

#include "cli/commands.h"
#include "cli/errors.h"

#ifndef QUARNIX_VERSION
#define QUARNIX_VERSION "unknown"
#endif

namespace cli {

const char* const kUsage =
    "usage: quarnix <command> [options] [arguments]\n"
    "\n"
    "  init [DIR]                  write engine settings and table schemas into the data directory\n"
    "  import ACCOUNT SOURCE...    import a Maildir, a folder of .eml files or an mbox file\n"
    "  new [ACCOUNT]               follow the sources: add new mail, drop deleted, follow renames\n"
    "  search QUERY...             search the messages of every account (or --account NAME)\n"
    "  count QUERY...              the number of messages that match\n"
    "  show ID                     a message's headers and text (--raw: its bytes)\n"
    "  stats                       accounts, documents, index sizes and queued tasks\n"
    "  reindex ACCOUNT             build an account's index again from its sources\n"
    "\n"
    "The data directory is --data DIR, else $QUARNIX_DATA, else $XDG_DATA_HOME/quarnix, else\n"
    "~/.local/share/quarnix. 'quarnix <command> --help' describes a command; 'man quarnix' all.\n";

namespace {

// One row of the command table: the exact word to type and the function that receives the words
// after it, global options first.
struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>&);
};

const Command kCommands[] = {
    {"init", runInit},     {"import", runImport}, {"new", runNew},     {"search", runSearch},
    {"count", runCount},   {"show", runShow},     {"stats", runStats}, {"reindex", runReindex},
};

}  // namespace

int runMain(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    // Global options may stand before the command: "quarnix --data D import ...".
    std::vector<std::string> words(argv + 1, argv + argc);
    std::vector<std::string> global;
    // Stops at the first word that is neither form of --data nor --no-progress. That word is taken
    // as the command, even if it starts with a dash, which is how --help and --version get
    // through.
    while (!words.empty() && (words[0] == "--data" || words[0].compare(0, 7, "--data=") == 0 ||
                              words[0] == "--no-progress")) {
        // "--data D" takes two words, "--data=D" and "--no-progress" one. A "--data" at the very
        // end also counts as one, which empties the list and leads to the usage below.
        size_t n = words[0] == "--data" && words.size() > 1 ? 2 : 1;
        global.insert(global.end(), words.begin(), words.begin() + static_cast<long>(n));
        words.erase(words.begin(), words.begin() + static_cast<long>(n));
    }
    if (words.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    std::string command = words[0];
    // "--data D import work mail" gives the command import the words "--data D work mail", the
    // same as if the option had been typed after it.
    std::vector<std::string> args = global;
    args.insert(args.end(), words.begin() + 1, words.end());
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (command == "--version") {
        std::printf("quarnix %s\n", QUARNIX_VERSION);
        return kExitOk;
    }
    for (const auto& c : kCommands) {
        if (command != c.name) continue;
        // Commands report expected failures themselves and return a status. An exception that gets
        // this far is turned into a message and the failure status instead of ending the process
        // through std::terminate.
        try {
            return c.run(args);
        } catch (const std::exception& e) {
            reportError(command + " failed: " + e.what(),
                        "this is a fault of quarnix; please report it with the command");
            return kExitFailed;
        }
    }
    reportError("unknown command '" + command + "'");
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

}  // namespace cli
