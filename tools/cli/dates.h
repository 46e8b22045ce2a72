// Dates as a user types them, turned into bounds of the stored "YYYY-MM-DD HH:MM:SS" (UTC).
//
// Accepted: YYYY, YYYY-MM, YYYY-MM-DD (month and day may have one digit), "today",
// "yesterday", and N days, weeks, months or years ago: "3d", "2w", "6m", "1y". A bound
// names a whole period: as a begin it starts where the period starts, as an end it takes
// every time inside the period.
#ifndef QUARNIX_TOOLS_CLI_DATES_H
#define QUARNIX_TOOLS_CLI_DATES_H

#include <ctime>
#include <string>

namespace cli {

// The stored-date prefix that the period begins with, e.g. "2024-03" or "2024-03-05".
// now is the current time; false, with a reason, for text that is no date.
bool parseDateBound(const std::string& text, std::time_t now, std::string& prefix, std::string& error);

}  // namespace cli

#endif
