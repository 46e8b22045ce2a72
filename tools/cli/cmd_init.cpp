#include <cstdio>

#include "cli/commands.h"
#include "cli/data_dir.h"
#include "cli/errors.h"

namespace cli {

const char* const kInitUsage =
    "usage: quarnix init DATA\n"
    "\n"
    "Creates DATA/conf/quarnix.ini and the schemas DATA/conf/mail.ini and DATA/conf/contact.ini.\n"
    "Files that exist are kept as they are. Every key of these files is described in\n"
    "docs/SETTINGS.md of the quarnix sources.\n";

int runInit(const std::vector<std::string>& args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kInitUsage, stdout);
        return kExitOk;
    }
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
        std::fputs(kInitUsage, stderr);
        return kExitUsage;
    }
    DataDir dir = DataDir::at(args[0]);
    std::vector<std::string> created, kept;
    std::string error;
    if (!initDataDir(dir, created, kept, error)) {
        reportError(error, "check that DATA is a writable directory");
        return kExitFailed;
    }
    for (const auto& path : created) std::printf("created %s\n", path.c_str());
    for (const auto& path : kept) std::printf("kept    %s (exists)\n", path.c_str());
    std::printf("data directory %s is ready\n", dir.root.c_str());
    std::printf("every settings and schema key is described in docs/SETTINGS.md of the quarnix sources\n");
    return kExitOk;
}

}  // namespace cli
