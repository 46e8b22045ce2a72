/*
 * Makes the fields that describe where a message lies and what state it is in, and adds their
 * names to older schema files. locationFields writes folder and path through exactValue, which
 * turns any text into one short term, and adds the Maildir flags when they are known. It emits
 * only fields the schema declares, so upgradeMailSchema has to extend the file before they can
 * appear.
 */
#include "cli/mail_fields.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace cli {

const char* const kTopFolder = "INBOX";

namespace {

// Xapian refuses terms longer than 245 bytes; the table prefix comes in front.
const size_t kMaxExactBytes = 180;

// These names are spelled out again in locationFields and in the Index line that upgradeMailSchema
// appends; keep them the same.
const char* const kLocationFields[] = {"folder", "path", "attachment", "unread", "flagged", "replied"};

bool safeByte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_' || c == '@'; }

std::string lowerAscii(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::vector<std::string> splitNames(const std::string& value) {
    std::vector<std::string> out;
    std::string piece;
    // The added comma closes the last name. Empty pieces are skipped, so "a, b" gives just a and
    // b.
    for (char c : value + ",") {
        if (c == ',' || c == ';' || c == ' ' || c == '\t') {
            if (!piece.empty()) out.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    return out;
}

// "Key=a,b" with the names of add that it lacks appended; changed tells whether any was.
std::string withNames(const std::string& line, size_t eq, const std::vector<std::string>& add, bool& changed) {
    // eq must be the position of the "=" in line. Existing names are compared in lower case, so
    // the names in add must be lower case: "Index=id,Path" already has path.
    std::vector<std::string> names = splitNames(line.substr(eq + 1));
    std::set<std::string> have;
    for (const auto& n : names) have.insert(lowerAscii(n));
    std::string out = line;
    for (const auto& name : add) {
        if (have.count(name)) continue;
        // The first name after a bare "Segment=" gets no comma; otherwise each one is preceded by
        // a comma.
        out += (names.empty() && out.back() == '=' ? "" : ",") + name;
        names.push_back(name);
        changed = true;
    }
    return out;
}

bool writeReplacing(const std::string& path, const std::string& content, std::string& error) {
    std::string temp = path + ".new";
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    // The content goes to a file beside the target and is renamed over it, so a failed write
    // leaves the old schema in place. Closing first makes a failed flush show in the stream's
    // state.
    out << content;
    out.close();
    if (!out || std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Bytes outside the plain set become "=" and two hex digits, so "Work-2" gives "work=2d2". The "="
// itself is escaped too, which keeps different lower-cased texts apart.
std::string exactValue(const std::string& text) {
    std::string out;
    for (unsigned char c : lowerAscii(text)) {
        if (safeByte(c)) {
            out += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "=%02x", c);
            out += escaped;
        }
    }
    // The limit applies after escaping: 60 escaped bytes take exactly 180 and stay, 61 take 183
    // and are hashed. The hash is taken from the lower-cased text, so case makes no difference
    // there either.
    return out.size() <= kMaxExactBytes ? out : hashId(lowerAscii(text));
}

const std::vector<FlagField>& flagFields() {
    static const std::vector<FlagField> fields = {{"unread", "unread"}, {"flagged", "flagged"}, {"replied", "replied"}};
    return fields;
}

std::vector<std::pair<std::string, std::string>> locationFields(const MailFile& file,
                                                                const std::set<std::string>& declared) {
    std::vector<std::pair<std::string, std::string>> fields;
    auto add = [&](const char* name, const std::string& value) {
        if (declared.count(name)) fields.emplace_back(name, value);
    };
    add("folder", exactValue(file.folder.empty() ? kTopFolder : file.folder));
    std::string below = file.path;
    // The slash is part of the comparison, so source "/mail" shortens "/mail/work/1" to "work/1"
    // but leaves "/mail2/1" whole.
    if (!file.source.empty() && below.compare(0, file.source.size() + 1, file.source + "/") == 0)
        below = below.substr(file.source.size() + 1);
    add("path", exactValue(below));
    MaildirFlags flags = maildirFlags(file.path);
    // Without known flags the three fields are left out, so an unknown state is not indexed as
    // "no".
    if (flags.known) {
        add("unread", flags.seen ? "no" : "yes");
        add("flagged", flags.flagged ? "yes" : "no");
        add("replied", flags.replied ? "yes" : "no");
    }
    return fields;
}

std::string attachmentNames(const std::vector<Attachment>& attachments) {
    std::string names;
    for (const auto& a : attachments) names += (names.empty() ? "" : "\n") + a.name;
    return names;
}

bool upgradeMailSchema(const std::string& schemaFile, bool& changed, std::string& error) {
    changed = false;
    std::ifstream in(schemaFile, std::ios::binary);
    if (!in) {
        error = "cannot read " + schemaFile + ": " + std::strerror(errno);
        return false;
    }
    const std::vector<std::string> all(std::begin(kLocationFields), std::end(kLocationFields));
    std::string content, line;
    bool sawIndex = false, sawSegment = false;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        std::string key = eq == std::string::npos ? std::string() : lowerAscii(line.substr(0, eq));
        if (key == "field" || key == "index") line = withNames(line, eq, all, changed);
        if (key == "segment") line = withNames(line, eq, {"attachment"}, changed);
        sawIndex = sawIndex || key == "index";
        sawSegment = sawSegment || key == "segment";
        content += line + "\n";
    }
    // A missing Index or Segment line is appended whole. When nothing was lacking, changed stays
    // false and the file is not rewritten, so a second run has no effect.
    if (!sawIndex || !sawSegment) {
        content += sawIndex ? "" : "Index=folder,path,attachment,unread,flagged,replied\n";
        content += sawSegment ? "" : "Segment=attachment\n";
        changed = true;
    }
    return !changed || writeReplacing(schemaFile, content, error);
}

}  // namespace cli
