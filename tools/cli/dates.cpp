/*
 * Turns a typed date into a prefix of the stored text form. Relative words and counts go through
 * daysAgo, which works on the UTC calendar and yields a full day. Compact digits are rewritten
 * with dashes and parsed again; dashed text is checked from year to month to day, and the prefix
 * ends at the last part given. The result is zero-padded, so it lines up with stored dates
 * character by character.
 */
#include "cli/dates.h"

#include <cstdio>
#include <cstdlib>

namespace cli {

namespace {

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table unchecked; parseDateBound tests the month before it
// asks for the day limit.
int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// Digits only, between minDigits and maxDigits of them.
bool number(const std::string& text, size_t minDigits, size_t maxDigits, int& out) {
    // The length limit also keeps atoi within int: callers allow at most 8 digits. out is left
    // alone on failure.
    if (text.size() < minDigits || text.size() > maxDigits) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    out = std::atoi(text.c_str());
    return true;
}

std::string dayText(int y, int m, int d) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", y, m, d);
    return buffer;
}

// The UTC calendar day `count` units before now.
std::string daysAgo(std::time_t now, char unit, int count) {
    std::tm t{};
    gmtime_r(&now, &t);
    int y = t.tm_year + 1900, m = t.tm_mon + 1, d = t.tm_mday;
    if (unit == 'd' || unit == 'w') {
        // Widening count before multiplying matters: 9000 weeks are 5,443,200,000 seconds, more
        // than a 32-bit int holds.
        std::time_t then = now - static_cast<std::time_t>(count) * (unit == 'w' ? 7 : 1) * 86400;
        gmtime_r(&then, &t);
        return dayText(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    }
    int months = unit == 'y' ? count * 12 : count;
    // Counting months from year 0 makes the borrow across years plain division. For 2024-03-31 and
    // 1m: 2024 * 12 + 2 - 1 = 24289, giving year 2024 and month 2.
    int index = y * 12 + (m - 1) - months;
    y = index / 12;
    m = index % 12 + 1;
    // The target month may be shorter: 31 March less one month becomes 29 February in 2024.
    if (d > daysInMonth(y, m)) d = daysInMonth(y, m);
    return dayText(y, m, d);
}

}  // namespace

bool parseDateBound(const std::string& text, std::time_t now, std::string& prefix, std::string& error) {
    const std::string hint = "'" + text + "' is no date; write YYYY, YYYY-MM, YYYY-MM-DD, YYYYMMDD, today, yesterday or "
                             "a time ago such as 3d, 2w, 6m, 1y";
    if (text == "today" || text == "yesterday") {
        prefix = daysAgo(now, 'd', text == "today" ? 0 : 1);
        return true;
    }
    char unit = text.empty() ? 0 : text.back();
    int count = 0;
    if ((unit == 'd' || unit == 'w' || unit == 'm' || unit == 'y') &&
        number(text.substr(0, text.size() - 1), 1, 5, count)) {
        if (count > 9000) {
            error = "'" + text + "' reaches back beyond the year 1000";
            return false;
        }
        prefix = daysAgo(now, unit, count);
        return true;
    }
    // YYYYMMDD and YYYYMM, the compact forms, read as YYYY-MM-DD and YYYY-MM.
    int compact = 0;
    // The rewritten text has 10 or 7 characters, so the second call cannot come back here.
    if ((text.size() == 8 || text.size() == 6) && number(text, 6, 8, compact))
        return parseDateBound(text.substr(0, 4) + "-" + text.substr(4, 2) +
                                  (text.size() == 8 ? "-" + text.substr(6, 2) : std::string()),
                              now, prefix, error);
    size_t dash1 = text.find('-');
    size_t dash2 = dash1 == std::string::npos ? dash1 : text.find('-', dash1 + 1);
    int y = 0, m = 0, d = 0;
    if (!number(text.substr(0, dash1), 4, 4, y) || y < 1000) {
        error = hint;
        return false;
    }
    if (dash1 == std::string::npos) {
        prefix = text;
        return true;
    }
    // Without a second dash, npos as the length takes the rest of the text.
    if (!number(text.substr(dash1 + 1, dash2 == std::string::npos ? dash2 : dash2 - dash1 - 1), 1, 2, m) || m < 1 ||
        m > 12) {
        error = hint;
        return false;
    }
    char month[24];
    std::snprintf(month, sizeof month, "%04d-%02d", y, m);
    if (dash2 == std::string::npos) {
        prefix = month;
        return true;
    }
    if (!number(text.substr(dash2 + 1), 1, 2, d) || d < 1 || d > daysInMonth(y, m)) {
        // d stays 0 when the day is not one or two digits, which selects the general hint;
        // 2023-02-30 is told that 2023-02 has no day 30.
        error = d > 0 && d <= 31 ? "'" + text + "': " + month + " has no day " + std::to_string(d) : hint;
        return false;
    }
    prefix = dayText(y, m, d);
    return true;
}

}  // namespace cli
