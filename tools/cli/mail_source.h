// Finding messages: Maildirs, folders of .eml files and mbox files.
#ifndef QUARNIX_TOOLS_CLI_MAIL_SOURCE_H
#define QUARNIX_TOOLS_CLI_MAIL_SOURCE_H

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace cli {

struct MailFile {
    enum Kind { MESSAGE, MBOX };
    std::string path;
    Kind kind = MESSAGE;
    uint64_t size = 0;
    int64_t mtime = 0;   // nanoseconds since the epoch
    std::string folder;  // below its source: "" for the top, "Sent" for .Sent/cur/x
    std::string source;  // the directory it was found below
};

// What a walk saw of one directory, so that a later walk can pass over it while its
// modification time stays the same (adding, removing or renaming a file in a directory
// changes its time; writing into a file does not).
struct DirRecord {
    std::string path;
    int64_t mtime = 0;                 // nanoseconds; 0: read it again next time
    size_t files = 0;                  // the mail files directly in it
    std::vector<std::string> subdirs;  // the names of the directories walked below it
};
using DirRecords = std::map<std::string, DirRecord>;

struct ScanOptions {
    const DirRecords* known = nullptr;  // directories whose files need not be listed again
    std::vector<std::string> exclude;   // directories left out (the data directory)
};

struct SourceScan {
    std::vector<MailFile> files;  // in the directories that were listed
    std::vector<std::string> ignored;  // files that do not look like mail (READMEs, indexes, ...)
    std::vector<std::string> errors;   // sources that cannot be read at all
    std::vector<std::string> unreadableDirs;  // folders below a source that cannot be listed, with why
    // Directories passed over on purpose: why, and the paths.
    std::map<std::string, std::vector<std::string>> leftOut;
    uint64_t totalBytes = 0;
    std::vector<DirRecord> dirs;        // every directory walked, listed or not
    std::set<std::string, std::less<>> unchangedDirs;  // the ones whose files were not listed
    size_t unchangedFiles = 0;          // the mail files recorded in those
};

// Each source is a file (an mbox when it starts with "From " and is not named *.eml, else
// one message) or a directory, walked recursively in name order. In a directory, files in
// cur/ and new/ or named *.eml are single messages; other files count when their start
// looks like mail, as an mbox when that start is "From ".
// Maildir++ folders (.Sent, .Lists.linux: hidden folders that hold cur/ or new/) are
// walked; other hidden entries and Maildir tmp/ folders are left out. A symbolic link to
// a directory is followed unless that directory was walked already.
SourceScan scanSources(const std::vector<std::string>& sources, const ScanOptions& options = ScanOptions());

// The Maildir flags of a file name ("...:2,FRS"); known is false outside cur/ and new/.
struct MaildirFlags {
    bool known = false;
    bool seen = false, flagged = false, replied = false;
};
MaildirFlags maildirFlags(const std::string& path);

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
