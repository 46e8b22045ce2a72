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

std::string padRight(const std::string& utf8, int width) {
    int w = displayWidth(utf8);
    return w >= width ? utf8 : utf8 + std::string(static_cast<size_t>(width - w), ' ');
}

std::string formatHitTable(const std::vector<Hit>& hits, int width) {
    const int dateWidth = 16;  // "YYYY-MM-DD HH:MM"
    int fromWidth = 22;
    int idWidth = 0;
    for (const auto& hit : hits) idWidth = std::max(idWidth, displayWidth(hit.id));
    idWidth = std::min(std::max(idWidth, 2), 40);
    int subjectWidth = width - dateWidth - fromWidth - idWidth - 6;
    if (subjectWidth < 20) subjectWidth = 20;

    std::string out = padRight("DATE", dateWidth) + "  " + padRight("FROM", fromWidth) + "  " +
                      padRight("SUBJECT", subjectWidth) + "  ID\n";
    for (const auto& hit : hits) {
        std::string date, from, subject;
        if (hit.meta) {
            date = hit.meta->date.substr(0, dateWidth);
            from = truncateToWidth(singleLine(shortFrom(hit.meta->from)), fromWidth);
            subject = truncateToWidth(singleLine(hit.meta->subject), subjectWidth);
        }
        std::string line = padRight(date, dateWidth) + "  " + padRight(from, fromWidth) + "  " +
                           padRight(subject, subjectWidth) + "  " + singleLine(hit.id);
        out += line + "\n";
    }
    return out;
}

std::string jsonString(const std::string& utf8) {
    std::string clean = sanitizeUtf8(utf8);
    std::string out = "\"";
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
