// --output=links DIR: the hits as a Maildir of symbolic links, for a mail reader to open.
#ifndef QUARNIX_TOOLS_CLI_RESULT_LINKS_H
#define QUARNIX_TOOLS_CLI_RESULT_LINKS_H

#include <string>
#include <vector>

#include "cli/output.h"

namespace cli {

// Creates dir as a Maildir when missing, removes the links an earlier search left in its
// cur/ and new/, and links each hit's file there (from new/ into new/, else into cur/, under
// its own name so that the reader sees its flags). A folder that holds anything but links
// is refused, so no real mail is ever removed. Messages inside an mbox cannot be linked and
// are counted in skipped. False with error when dir cannot be used.
bool writeResultLinks(const std::string& dir, const std::vector<Hit>& hits, size_t& linked, size_t& skipped,
                      std::string& error);

}  // namespace cli

#endif
