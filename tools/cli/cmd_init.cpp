/*
 * Sets up a data directory and can be run again on one that exists. It settles on one directory,
 * lets initDataDir create what is absent, then brings the mail schema up to date, and prints only
 * after both steps succeeded. The upgrade has to come second, since it works on the schema file
 * that the first step creates or keeps.
 */
#include <cstdio>

#include "cli/cmd_common.h"
#include "cli/commands.h"
#include "cli/data_dir.h"
#include "cli/errors.h"
#include "cli/mail_fields.h"

namespace cli {

#ifndef QUARNIX_DOC_DIR
#define QUARNIX_DOC_DIR "docs"
#endif
// Where the installed documentation lies, or docs/ of the sources for a build tree.
const char* const kDocDir = QUARNIX_DOC_DIR;

const char* const kInitUsage =
    "usage: quarnix init [DIR]\n"
    "\n"
    "Creates DIR/conf/quarnix.ini and the schemas DIR/conf/mail.ini and DIR/conf/contact.ini.\n"
    "DIR is --data DIR, else $QUARNIX_DATA, else $XDG_DATA_HOME/quarnix, else\n"
    "~/.local/share/quarnix. Files that exist are kept as they are. Every key of these files\n"
    "is described in share/doc/quarnix/SETTINGS.md of the installation (docs/ in the sources).\n";

int runInit(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    int exit = kExitOk;
    if (!parseCommand("init", kInitUsage, args, {}, parsed, exit)) return exit;
    // DIR and --data name the same thing, so giving both is refused rather than ranked.
    if (parsed.positional.size() > 1 || (parsed.positional.size() == 1 && parsed.values.count("data"))) {
        std::fputs(kInitUsage, stderr);
        return kExitUsage;
    }
    // Stored as if --data had been typed, so chooseDataDir handles both spellings alike.
    if (parsed.positional.size() == 1) parsed.values["data"] = parsed.positional[0];
    DataDir dir;
    if (!chooseDataDir(parsed, dir)) return kExitFailed;
    std::vector<std::string> created, kept;
    std::string error;
    if (!initDataDir(dir, created, kept, error)) {
        reportError(error, "check that DATA is a writable directory");
        return kExitFailed;
    }
    bool upgraded = false;
    // Also runs on a schema that was kept; this is the one step here that may change an existing
    // file.
    if (!upgradeMailSchema(dir.schemaFile("mail"), upgraded, error)) {
        reportError(error, "check that DATA/conf is writable");
        return kExitFailed;
    }
    bool fresh = false;
    for (const auto& path : created) {
        std::printf("created %s\n", path.c_str());
        // True when this run wrote the mail schema itself. The note about added fields and
        // reindexing is then left out, as it is meant for a schema that was there before.
        fresh = fresh || path == dir.schemaFile("mail");
    }
    for (const auto& path : kept) std::printf("kept    %s (exists)\n", path.c_str());
    if (upgraded && !fresh)
        std::printf("added the fields folder, path, attachment, unread, flagged and replied to %s;\n"
                    "messages imported before get them with 'quarnix reindex ACCOUNT'\n",
                    dir.schemaFile("mail").c_str());
    std::printf("data directory %s is ready\n", dir.root.c_str());
    std::printf("every settings and schema key is described in %s/SETTINGS.md\n", kDocDir);
    return kExitOk;
}

}  // namespace cli
