// Finding messages: Maildirs, folders of .eml files and mbox files.
#ifndef QUARNIX_TOOLS_CLI_MAIL_SOURCE_H
#define QUARNIX_TOOLS_CLI_MAIL_SOURCE_H

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct MailFile {
    enum Kind { MESSAGE, MBOX };
    std::string path;
    Kind kind = MESSAGE;
    uint64_t size = 0;
    int64_t mtime = 0;  // nanoseconds since the epoch
};

struct SourceScan {
    std::vector<MailFile> files;
    std::vector<std::string> ignored;  // files that do not look like mail (READMEs, indexes, ...)
    std::vector<std::string> errors;   // sources that cannot be read at all
    std::vector<std::string> unreadableDirs;  // folders below a source that cannot be listed, with why
    uint64_t totalBytes = 0;
};

// Each source is a file (an mbox when it starts with "From " and is not named *.eml, else
// one message) or a directory, walked recursively in name order. In a directory, files in
// cur/ and new/ or named *.eml are single messages; other files count when their start
// looks like mail, as an mbox when that start is "From ".
// Hidden entries and Maildir tmp/ folders are passed over; symbolic links to directories
// are not followed.
SourceScan scanSources(const std::vector<std::string>& sources);

// True when text begins with "From " or with a header line "Name: ...".
bool looksLikeMail(const std::string& start);

// The messages of an mbox: split at "From " lines that begin the file or follow an empty
// line; the separator line is dropped and one ">" is taken from ">From " lines (mboxrd).
std::vector<std::string> splitMbox(const std::string& content);

// A single message without the envelope line "From ..." that some tools put first.
std::string stripEnvelope(const std::string& message);

bool readWholeFile(const std::string& path, std::string& content, std::string& error);

}  // namespace cli

#endif
