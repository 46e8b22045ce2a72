/*
 * Turns search hits and figures into text: a column table, JSON objects and byte counts. The
 * functions return strings and print nothing, so the caller picks the stream. For a table,
 * formatHitTable first has fitColumns measure the hits, then cuts and pads the same texts to those
 * widths; both must prepare a text in the same way, or the columns no longer line up. The JSON
 * functions join their objects by hand and leave the escaping of text values to jsonString.
 */
#include "cli/output.h"

#include <algorithm>
#include <cstdio>

#include "cli/utf.h"

namespace cli {

namespace {

// The name when an address has one: "Alice Example <alice@example.org>" -> "Alice Example".
std::string shortFrom(const std::string& from) {
    std::string first = from.substr(0, from.find(", "));
    size_t angle = first.find(" <");
    std::string name = angle == std::string::npos ? first : first.substr(0, angle);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    return name.empty() ? first : name;
}

}  // namespace

// A text that is already wide enough comes back uncut, so a caller that needs a fixed column must
// shorten it first.
std::string padRight(const std::string& utf8, int width) {
    int w = displayWidth(utf8);
    return w >= width ? utf8 : utf8 + std::string(static_cast<size_t>(width - w), ' ');
}

namespace {

struct TableWidths {
    int date = 16;  // "YYYY-MM-DD HH:MM"
    int from = 22;
    int subject = 20;
    int id = 0;
};

// The columns within width. Each gets what its longest text needs (the sender at most 22);
// on a short line the id is cut first (to 12 columns at least), then the sender (to 10),
// and the subject last.
TableWidths fitColumns(const std::vector<Hit>& hits, int width) {
    const int gaps = 6, minId = 12, minFrom = 10, minSubject = 10;
    TableWidths w;
    int id = 2, from = 4, subject = 7;  // the headings
    for (const auto& hit : hits) {
        id = std::max(id, displayWidth(singleLine(hit.id)));
        if (!hit.meta) continue;
        from = std::max(from, displayWidth(singleLine(shortFrom(hit.meta->from))));
        subject = std::max(subject, displayWidth(singleLine(hit.meta->subject)));
    }
    // At width 80 this leaves 80 - 16 - 6 = 58 columns. With needs of 30, 60 and 40 for sender,
    // subject and id, the sender is held to 22, the id falls to its minimum of 12 and the subject
    // gets 58 - 22 - 12 = 24. The sender shrinks only when the subject would otherwise have fewer
    // than 10.
    const int rest = width - w.date - gaps;
    w.from = std::min(from, w.from);
    w.id = std::min(id, std::max(minId, rest - w.from - subject));
    w.from = std::min(w.from, std::max(minFrom, rest - w.id - minSubject));
    w.subject = std::max(minSubject, std::min(subject, rest - w.from - w.id));
    return w;
}

}  // namespace

std::string formatHitTable(const std::vector<Hit>& hits, int width) {
    const TableWidths w = fitColumns(hits, width);
    std::string out = padRight("DATE", w.date) + "  " + padRight("FROM", w.from) + "  " +
                      padRight("SUBJECT", w.subject) + "  ID\n";
    for (const auto& hit : hits) {
        std::string date, from, subject;
        // A hit without meta keeps its row, with three blank cells before the id.
        if (hit.meta) {
            date = hit.meta->date.substr(0, static_cast<size_t>(w.date));
            from = truncateToWidth(singleLine(shortFrom(hit.meta->from)), w.from);
            subject = truncateToWidth(singleLine(hit.meta->subject), w.subject);
        }
        std::string id = truncateToWidth(singleLine(hit.id), w.id);
        out += padRight(date, w.date) + "  " + padRight(from, w.from) + "  " + padRight(subject, w.subject) + "  " +
               id + "\n";
    }
    return out;
}

std::string jsonString(const std::string& utf8) {
    std::string clean = sanitizeUtf8(utf8);
    std::string out = "\"";
    // The byte is unsigned so that those from 0x80 on are copied as they are; as a signed char
    // they would be negative and pass for control characters.
    for (unsigned char c : clean) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string formatHitJson(const Hit& hit, const std::string& account, const std::string& table) {
    std::string out = "{\"account\":" + jsonString(account) + ",\"table\":" + jsonString(table) +
                      ",\"id\":" + jsonString(hit.id);
    // Keys of what was not recorded are left out, not written as null, so a reader must expect
    // them to be missing.
    if (hit.meta) {
        out += ",\"date\":" + jsonString(hit.meta->date) + ",\"from\":" + jsonString(hit.meta->from) +
               ",\"subject\":" + jsonString(hit.meta->subject);
    }
    if (hit.location) {
        out += ",\"path\":" + jsonString(hit.location->path);
        if (hit.location->part > 0) out += ",\"part\":" + std::to_string(hit.location->part);
    }
    return out + "}";
}

std::string formatTotalJson(size_t total, size_t offset, size_t shown) {
    return "{\"total\":" + std::to_string(total) + ",\"offset\":" + std::to_string(offset) +
           ",\"shown\":" + std::to_string(shown) + "}";
}

std::string formatBytes(unsigned long long bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // 1536 becomes "1.5 KiB". The division stops at TiB, the last unit in the array, so larger
    // figures just grow in front of it.
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char buffer[32];
    if (unit == 0)
        std::snprintf(buffer, sizeof buffer, "%llu B", bytes);
    else
        std::snprintf(buffer, sizeof buffer, "%.1f %s", value, units[unit]);
    return buffer;
}

}  // namespace cli
