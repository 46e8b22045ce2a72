// How hits and figures are printed: an aligned table for people, JSON lines for programs.
#ifndef QUARNIX_TOOLS_CLI_OUTPUT_H
#define QUARNIX_TOOLS_CLI_OUTPUT_H

#include <string>
#include <vector>

#include "cli/data_dir.h"

namespace cli {

struct Hit {
    std::string id;
    const MessageMeta* meta = nullptr;  // null when the import did not record the message
};

// Columns DATE, FROM, SUBJECT, ID within width terminal columns; long texts are cut with "…".
std::string formatHitTable(const std::vector<Hit>& hits, int width);
// One object per line: {"account":...,"table":...,"id":...,"date":...,"from":...,"subject":...}.
std::string formatHitJson(const Hit& hit, const std::string& account, const std::string& table);

std::string jsonString(const std::string& utf8);
std::string formatBytes(unsigned long long bytes);
// Pads with spaces to width columns, counting wide characters twice.
std::string padRight(const std::string& utf8, int width);

}  // namespace cli

#endif
