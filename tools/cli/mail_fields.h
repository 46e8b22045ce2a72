// The mail table's fields that come from where a message lies rather than from its text:
// its Maildir folder, its path below the source, its attachments' names and its Maildir
// flags. Folder, path and flags are exact fields (one whole value each); the engine's
// word rule refuses blanks and signs such as '.' there, so their values are written in a
// form of safe characters that a query builds the same way.
#ifndef QUARNIX_TOOLS_CLI_MAIL_FIELDS_H
#define QUARNIX_TOOLS_CLI_MAIL_FIELDS_H

#include <set>
#include <string>
#include <vector>

#include "cli/mail_parser.h"
#include "cli/mail_source.h"

namespace cli {

// The folder name of the top of a source, as folder: finds it.
extern const char* const kTopFolder;

// A value as an exact field holds it: ASCII letters lower-cased (the engine folds case
// anyway), every byte but [a-z0-9/_@] written as =XX; too long a value becomes a hash.
std::string exactValue(const std::string& text);

// The fields of the flags, each "yes" or "no".
struct FlagField {
    const char* name;     // unread, flagged, replied
    const char* keyword;  // what is:KEYWORD names
};
const std::vector<FlagField>& flagFields();

// The location fields of one message file (folder, path, the flags of a Maildir file)
// as name and value, for the fields that declared holds.
std::vector<std::pair<std::string, std::string>> locationFields(const MailFile& file,
                                                                const std::set<std::string>& declared);
// The names of the attachments, one a line, for the segmented field attachment.
std::string attachmentNames(const std::vector<Attachment>& attachments);

// Adds the fields above to a mail schema written by an earlier version. changed is set
// when the file was rewritten.
bool upgradeMailSchema(const std::string& schemaFile, bool& changed, std::string& error);

}  // namespace cli

#endif
