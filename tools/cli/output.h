// How hits and figures are printed: an aligned table for people, JSON lines for programs.
#ifndef QUARNIX_TOOLS_CLI_OUTPUT_H
#define QUARNIX_TOOLS_CLI_OUTPUT_H

#include <string>
#include <utility>
#include <vector>

#include "cli/meta_store.h"

namespace cli {

struct Hit {
    Hit() = default;
    Hit(std::string id_, const MessageMeta* meta_, const MessageLocation* location_ = nullptr)
        : id(std::move(id_)), meta(meta_), location(location_) {}

    std::string id;
    const MessageMeta* meta = nullptr;  // null when the import did not record the message
    const MessageLocation* location = nullptr;  // null when no file was recorded
    std::string account;
};

// Columns DATE, FROM, SUBJECT, ID within width terminal columns (from 60 on); long texts
// are cut with "…", the id first and the subject last.
std::string formatHitTable(const std::vector<Hit>& hits, int width);
// One object per line: {"account":...,"table":...,"id":...,"date":...,"from":...,"subject":...,
// "path":...} ("part":n after the path for the n-th message of an mbox).
std::string formatHitJson(const Hit& hit, const std::string& account, const std::string& table);
// The line after the hits: {"total":...,"offset":...,"shown":...}.
std::string formatTotalJson(size_t total, size_t offset, size_t shown);

std::string jsonString(const std::string& utf8);
std::string formatBytes(unsigned long long bytes);
// Pads with spaces to width columns, counting wide characters twice.
std::string padRight(const std::string& utf8, int width);

}  // namespace cli

#endif
