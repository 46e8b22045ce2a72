// Where the live rows of messages.tsv stand, in DATA/accounts/<dir>/messages.idx: a cache
// that spares a search the reading of the whole file for the few rows it shows. It covers
// the file's first bytes as they were when it was made (the same file, by device and
// inode, and the same bytes before the end of what it covers); lines appended since are
// read as before, and a file written anew (a new inode) makes it useless until a search
// makes it again. Losing or damaging it loses nothing.
#ifndef QUARNIX_TOOLS_CLI_ROW_INDEX_H
#define QUARNIX_TOOLS_CLI_ROW_INDEX_H

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

class RowIndex {
public:
    struct Entry {
        uint64_t idHash;
        uint64_t offset;  // of the row's line
    };

    // The cache file of the rows file at path.
    static std::string pathFor(const std::string& rowsPath);
    static uint64_t hashOf(std::string_view id);

    // Reads the cache at path if it was made for this file (file: its stat; text: its
    // content): false when it is missing, damaged or stale.
    bool read(const std::string& path, const struct stat& file, std::string_view text);
    // Writes a cache of entries covering text's first covered bytes, as well as it can
    // (the data directory may be read-only): a new file renamed over the old.
    static void write(const std::string& path, const struct stat& file, std::string_view text, uint64_t covered,
                      std::vector<Entry> entries);

    // Takes entries made just now for the first covered bytes.
    void assign(uint64_t covered, std::vector<Entry> entries);
    // Bytes of the file it covers, whole lines.
    uint64_t covered() const { return m_covered; }
    // Appends the offsets of the rows whose id hashes as id's does.
    void offsetsOf(std::string_view id, std::vector<uint64_t>& out) const;

private:
    uint64_t m_covered = 0;
    std::vector<Entry> m_entries;  // by hash, then offset
};

}  // namespace cli

#endif
