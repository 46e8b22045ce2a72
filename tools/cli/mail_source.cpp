/*
 * Finds mail files below the given sources and offers helpers that take such files apart.
 * scanSources sends each directory through one Walker, which descends recursively and collects
 * files, directory records and the reasons for what it left out in a shared SourceScan. A
 * directory whose recorded time is unchanged is not listed again, though its recorded
 * subdirectories are still walked. addFile decides from a file's place, name or first bytes
 * whether it is a message, an mbox or no mail. The remaining functions work on a path or on text
 * alone: flags from a file name, splitting an mbox, dropping an envelope line.
 */
#include "cli/mail_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace cli {

namespace fs = std::filesystem;

namespace {

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// A file shorter than bytes gives what it has; one that cannot be opened gives an empty string,
// which does not look like mail.
std::string readStart(const std::string& path, size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::string buffer(bytes, '\0');
    in.read(&buffer[0], static_cast<std::streamsize>(bytes));
    buffer.resize(static_cast<size_t>(in.gcount()));
    return buffer;
}

// Only the tail of name is lower-cased, so suffix must be given in lower case: "A.EML" matches
// ".eml".
bool hasSuffix(const std::string& name, const std::string& suffix) {
    if (name.size() < suffix.size()) return false;
    std::string tail = name.substr(name.size() - suffix.size());
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == suffix;
}

int64_t nanoseconds(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// Puts the file in exactly one list of scan: errors when its size cannot be read, ignored when its
// start is no mail, else files. Only the last adds to totalBytes. A modification time that cannot
// be read leaves mtime at 0 and the file still counts.
void addFile(const fs::path& path, bool knownMessage, const std::string& folder, const std::string& source,
             SourceScan& scan) {
    std::error_code ec;
    uint64_t size = fs::file_size(path, ec);
    if (ec) {
        scan.errors.push_back(path.string() + ": " + ec.message());
        return;
    }
    // Files in cur/ and new/ are messages by their place: their start need not be read.
    std::string start = knownMessage ? std::string() : readStart(path.string(), 4096);
    MailFile file;
    file.path = path.string();
    file.size = size;
    file.folder = folder;
    file.source = source;
    auto mtime = fs::last_write_time(path, ec);
    if (!ec) file.mtime = std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
    // A file that says it is one message stays one, even with an envelope line: its
    // attachments may hold unescaped "From " lines (a patch made for a mailbox, say).
    if (!knownMessage && startsWith(start, "From ")) {
        file.kind = MailFile::MBOX;
    } else if (!knownMessage && !looksLikeMail(start)) {
        scan.ignored.push_back(file.path);
        return;
    }
    scan.totalBytes += size;
    scan.files.push_back(file);
}

bool isMaildir(const fs::path& dir) {
    std::error_code ec;
    return fs::is_directory(dir / "cur", ec) || fs::is_directory(dir / "new", ec);
}

// The folder of a directory below the one of folder: cur/ and new/ are the folder
// itself; a Maildir++ name loses its dot.
std::string childFolder(const std::string& folder, const std::string& name) {
    // From the top, ".Sent" gives "Sent", and "cur" below that stays "Sent"; "b" below "a" gives
    // "a/b". Only the first dot goes, so ".Lists.linux" becomes "Lists.linux".
    if (name == "cur" || name == "new") return folder;
    std::string own = name[0] == '.' ? name.substr(1) : name;
    return folder.empty() ? own : folder + "/" + own;
}

// One Walker serves all sources of a scan, so m_seen also catches a directory that is reached
// again from a second source. It holds references to the options and the scan, which must outlive
// it.
class Walker {
public:
    Walker(const ScanOptions& options, SourceScan& scan) : m_options(options), m_scan(scan) {
        // A directory whose time is this recent may still change within the same tick.
        m_recent = nanoseconds(timespec{std::time(nullptr) - 2, 0});
    }

    // An unreadable folder below a source is listed and passed over like an unreadable file.
    void walk(const fs::path& dir, bool top, const std::string& folder, const std::string& source) {
        // Stays the same for the whole descent, so the recursive walk passes on the folder alone.
        m_source = source;
        walk(dir, top, folder);
    }

private:
    void walk(const fs::path& dir, bool top, const std::string& folder) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) {
            (top ? m_scan.errors : m_scan.unreadableDirs).push_back(dir.string() + ": " + std::strerror(errno));
            return;
        }
        // stat follows links, so device and inode name the real directory. It is entered here
        // before any descent, which ends a cycle of links at its second visit.
        if (!m_seen.insert({st.st_dev, st.st_ino}).second) {
            m_scan.leftOut["a link to a folder that was walked already"].push_back(dir.string());
            return;
        }
        for (const auto& excluded : m_options.exclude) {
            // Compares the paths as they are written, so an excluded directory must be named in
            // the form that the walk builds.
            if (dir == fs::path(excluded)) {
                m_scan.leftOut["the data directory of quarnix"].push_back(dir.string());
                return;
            }
        }
        DirRecord record;
        record.path = dir.string();
        record.mtime = nanoseconds(st.st_mtim);
        if (reuse(record, folder)) return;
        if (!list(dir, top, folder, record)) return;
        // Time 0 makes reuse refuse the record. In a scan begun at second 100, m_recent is second
        // 98: a directory changed at 99 is stored with 0 and listed again next time, one changed
        // at 97 keeps its time.
        if (record.mtime >= m_recent) record.mtime = 0;
        m_scan.dirs.push_back(record);
    }

    // An unchanged directory: its recorded folders are walked, its files are not listed.
    bool reuse(const DirRecord& now, const std::string& folder) {
        if (!m_options.known) return false;
        auto it = m_options.known->find(now.path);
        // Tests for equality, not for a later time, so a directory whose time moved backwards is
        // listed again too.
        if (it == m_options.known->end() || it->second.mtime == 0 || it->second.mtime != now.mtime) return false;
        m_scan.dirs.push_back(it->second);
        m_scan.unchangedDirs.insert(now.path);
        m_scan.unchangedFiles += it->second.files;
        // A change inside a subdirectory does not touch the time of this one, so each recorded
        // subdirectory is walked and judged by its own time.
        for (const auto& name : it->second.subdirs)
            walk(fs::path(now.path) / name, false, childFolder(folder, name));
        return true;
    }

    bool list(const fs::path& dir, bool top, const std::string& folder, DirRecord& record) {
        std::error_code ec;
        std::vector<fs::directory_entry> entries;
        // The entries are gathered before any is handled, so an error halfway through leaves no
        // partial record, and the order can be fixed by sorting.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
        if (ec) {
            (top ? m_scan.errors : m_scan.unreadableDirs).push_back(dir.string() + ": " + ec.message());
            return false;
        }
        std::sort(entries.begin(), entries.end(),
                  [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
        bool maildir = isMaildir(dir);
        std::string dirName = dir.filename().string();
        bool messageDir = dirName == "cur" || dirName == "new";
        for (const auto& entry : entries) {
            std::string name = entry.path().filename().string();
            if (name.empty()) continue;
            if (entry.is_directory(ec)) {
                if (!wanted(entry.path(), name, maildir)) continue;
                // Recorded before the walk, whatever the walk finds there: reuse will visit the
                // name again. Directories that wanted refuses are not recorded.
                record.subdirs.push_back(name);
                walk(entry.path(), false, childFolder(folder, name));
            } else if (name[0] == '.') {
                continue;  // .uidvalidity, editor backups and the like
            } else if (entry.is_regular_file(ec)) {
                // addFile may reject the entry, so the growth of files is what counts: 1 for mail,
                // 0 otherwise. No descent happens between the two readings.
                size_t before = m_scan.files.size();
                addFile(entry.path(), messageDir || hasSuffix(name, ".eml"), folder, m_source, m_scan);
                record.files += m_scan.files.size() - before;
            }
        }
        return true;
    }

    bool wanted(const fs::path& path, const std::string& name, bool inMaildir) {
        if (inMaildir && name == "tmp") {
            m_scan.leftOut["tmp/ of a Maildir: deliveries still being written"].push_back(path.string());
            return false;
        }
        // A hidden directory passes only when it directly holds cur/ or new/.
        if (name[0] == '.' && !isMaildir(path)) {
            m_scan.leftOut["hidden folders that are no Maildir folder"].push_back(path.string());
            return false;
        }
        return true;
    }

    const ScanOptions& m_options;
    SourceScan& m_scan;
    std::set<std::pair<dev_t, ino_t>> m_seen;
    std::string m_source;
    int64_t m_recent = 0;
};

}  // namespace

// "Subject: x" passes at the colon, "Hello world" fails at the blank, and a text that starts with
// a colon or ends before one fails as well.
bool looksLikeMail(const std::string& start) {
    if (startsWith(start, "From ")) return true;
    size_t i = 0;
    while (i < start.size()) {
        unsigned char c = static_cast<unsigned char>(start[i]);
        if (c == ':') return i > 0;
        if (c <= 32 || c >= 127) return false;
        ++i;
    }
    return false;
}

SourceScan scanSources(const std::vector<std::string>& sources, const ScanOptions& options) {
    SourceScan scan;
    Walker walker(options, scan);
    for (const auto& source : sources) {
        std::error_code ec;
        fs::file_status status = fs::status(source, ec);
        if (ec || !fs::exists(status)) {
            scan.errors.push_back(source + ": " + (ec ? ec.message() : std::string("no such file or directory")));
        } else if (fs::is_directory(status)) {
            walker.walk(source, true, "", source);
        } else if (fs::is_regular_file(status)) {
            // Named on the command line: an mbox when it starts like one, unless it is a .eml.
            addFile(source, hasSuffix(source, ".eml"), "", fs::path(source).parent_path().string(), scan);
        } else {
            scan.errors.push_back(source + ": neither a file nor a directory");
        }
    }
    return scan;
}

MaildirFlags maildirFlags(const std::string& path) {
    MaildirFlags flags;
    fs::path p(path);
    std::string dir = p.parent_path().filename().string();
    if (dir != "cur" && dir != "new") return flags;
    flags.known = true;
    std::string name = p.filename().string();
    // The last ":2," counts, in case the name holds an earlier one. "1.a:2,FS" leaves the letters
    // "FS": flagged and seen, not replied.
    size_t info = name.rfind(":2,");
    if (info == std::string::npos) return flags;  // new mail: no flags yet
    std::string letters = name.substr(info + 3);
    flags.seen = letters.find('S') != std::string::npos;
    flags.flagged = letters.find('F') != std::string::npos;
    flags.replied = letters.find('R') != std::string::npos;
    return flags;
}

// Goes line by line and gathers the current message. previousEmpty starts true so that a separator
// on the first line counts. Text before the first separator is dropped, and content without one
// gives no messages.
std::vector<std::string> splitMbox(const std::string& content) {
    std::vector<std::string> messages;
    std::string current;
    bool inMessage = false;
    bool previousEmpty = true;
    size_t emptyLineStart = 0;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t eol = content.find('\n', pos);
        size_t next = eol == std::string::npos ? content.size() : eol + 1;
        std::string line = content.substr(pos, next - pos);
        pos = next;
        if (previousEmpty && startsWith(line, "From ")) {
            if (inMessage) {
                // The empty line before a separator belongs to the mbox, not the message.
                current.resize(emptyLineStart);
                messages.push_back(current);
            }
            current.clear();
            inMessage = true;
            previousEmpty = false;
            continue;
        }
        std::string body = line;
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
        previousEmpty = body.empty();
        // For the lines "a", "" and a separator, current is "a\n\n" and this is 2, so the message
        // ends up as "a\n". The last message has no separator after it and keeps its final empty
        // line.
        if (previousEmpty) emptyLineStart = current.size();
        size_t quotes = 0;
        while (quotes < line.size() && line[quotes] == '>') ++quotes;
        // Takes one level of quoting off: ">From " becomes "From " and ">>From " becomes ">From ".
        if (quotes > 0 && line.compare(quotes, 5, "From ") == 0) line.erase(0, 1);
        if (inMessage) current += line;
    }
    if (inMessage) messages.push_back(current);
    return messages;
}

std::string stripEnvelope(const std::string& message) {
    if (!startsWith(message, "From ")) return message;
    size_t eol = message.find('\n');
    return eol == std::string::npos ? std::string() : message.substr(eol + 1);
}

bool readWholeFile(const std::string& path, std::string& content, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "read error";
        return false;
    }
    return true;
}

}  // namespace cli
