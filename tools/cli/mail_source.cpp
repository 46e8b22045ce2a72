#include "cli/mail_source.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace cli {

namespace fs = std::filesystem;

namespace {

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

std::string readStart(const std::string& path, size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::string buffer(bytes, '\0');
    in.read(&buffer[0], static_cast<std::streamsize>(bytes));
    buffer.resize(static_cast<size_t>(in.gcount()));
    return buffer;
}

bool hasSuffix(const std::string& name, const std::string& suffix) {
    if (name.size() < suffix.size()) return false;
    std::string tail = name.substr(name.size() - suffix.size());
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == suffix;
}

void addFile(const fs::path& path, bool knownMessage, SourceScan& scan) {
    std::error_code ec;
    uint64_t size = fs::file_size(path, ec);
    if (ec) {
        scan.errors.push_back(path.string() + ": " + ec.message());
        return;
    }
    std::string start = readStart(path.string(), 4096);
    MailFile file;
    file.path = path.string();
    file.size = size;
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

// An unreadable folder below a source is listed and passed over like an unreadable file.
void walk(const fs::path& dir, bool top, SourceScan& scan) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) {
        (top ? scan.errors : scan.unreadableDirs).push_back(dir.string() + ": " + ec.message());
        return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    bool maildir = fs::is_directory(dir / "cur", ec) || fs::is_directory(dir / "new", ec);
    std::string dirName = dir.filename().string();
    bool messageDir = dirName == "cur" || dirName == "new";
    for (const auto& entry : entries) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        if (entry.is_symlink(ec) && fs::is_directory(entry.path(), ec)) continue;
        if (entry.is_directory(ec)) {
            if (maildir && name == "tmp") continue;  // deliveries still being written
            walk(entry.path(), false, scan);
        } else if (entry.is_regular_file(ec)) {
            addFile(entry.path(), messageDir || hasSuffix(name, ".eml"), scan);
        }
    }
}

}  // namespace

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

SourceScan scanSources(const std::vector<std::string>& sources) {
    SourceScan scan;
    for (const auto& source : sources) {
        std::error_code ec;
        fs::file_status status = fs::status(source, ec);
        if (ec || !fs::exists(status)) {
            scan.errors.push_back(source + ": " + (ec ? ec.message() : std::string("no such file or directory")));
        } else if (fs::is_directory(status)) {
            walk(source, true, scan);
        } else if (fs::is_regular_file(status)) {
            // Named on the command line: an mbox when it starts like one, unless it is a .eml.
            addFile(source, hasSuffix(source, ".eml"), scan);
        } else {
            scan.errors.push_back(source + ": neither a file nor a directory");
        }
    }
    return scan;
}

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
        if (previousEmpty) emptyLineStart = current.size();
        size_t quotes = 0;
        while (quotes < line.size() && line[quotes] == '>') ++quotes;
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
