#include <cstdio>
#include <exception>
#include <string>

#include "cli/commands.h"
#include "cli/errors.h"

namespace cli {

const char* const kUsage =
    "usage: quarnix <command> [arguments]\n"
    "\n"
    "  init DATA                          write engine settings and table schemas into DATA/conf\n"
    "  import DATA ACCOUNT SOURCE...      import a Maildir, a folder of .eml files or an mbox file\n"
    "  search DATA ACCOUNT QUERY [opts]   search the messages of one account\n"
    "  stats DATA                         accounts, documents, index sizes and queued tasks\n"
    "\n"
    "'quarnix <command> --help' describes a command.\n";

int runMain(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    try {
        if (command == "init") return runInit(args);
        if (command == "import") return runImport(args);
        if (command == "search") return runSearch(args);
        if (command == "stats") return runStats(args);
    } catch (const std::exception& e) {
        reportError(command + " failed: " + e.what(), "this is a fault of quarnix; please report it with the command");
        return kExitFailed;
    }
    reportError("unknown command '" + command + "'");
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

}  // namespace cli
