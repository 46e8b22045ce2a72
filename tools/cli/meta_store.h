// What the import learnt about each message of an account, in DATA/accounts/<dir>/messages.tsv:
// one line per file (or mbox message) that holds a message,
//
//   id <TAB> date <TAB> from <TAB> subject <TAB> path <TAB> part <TAB> size <TAB> mtime
//
// part is 0 for a file that is one message and n for the n-th message of an mbox; size and
// mtime (nanoseconds) are the file's when it was read, so that "new" can pass over files
// that did not change. Lines of earlier versions end after subject; a message delivered
// twice has two lines with the same id.
//
// The file is only appended to: a line <empty> TAB gone TAB path TAB part takes back the
// rows before it with that location (a file that was removed, renamed or written over),
// so that "new" writes what changed and not the whole file. Once such lines make up half
// of it, the file is written anew with the rows that count.
#ifndef QUARNIX_TOOLS_CLI_META_STORE_H
#define QUARNIX_TOOLS_CLI_META_STORE_H

#include <cstdint>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/mail_source.h"

namespace cli {

struct MessageMeta {
    std::string date, from, subject;
};

struct MessageLocation {
    std::string path;  // empty: not recorded
    int part = 0;
    uint64_t size = 0;
    int64_t mtime = 0;
};

struct MetaRow {
    std::string id;
    MessageMeta meta;
    MessageLocation location;
};

// A file's bytes mapped read-only (a file appended to later keeps the mapped part).
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() { unmap(); }
    // A missing file maps as empty.
    bool map(const std::string& path, std::string& error);
    void unmap();
    std::string_view text() const { return m_text; }
    // The mapped file's status (zero for a missing one).
    const struct stat& fileStat() const { return m_stat; }

private:
    std::string_view m_text;
    struct stat m_stat {};
};

// The id set that keeps a second import from adding a message again, the text that
// search results show next to an id, and where each message is.
class MetaStore {
public:
    MetaStore() = default;
    MetaStore(const MetaStore&) = delete;
    MetaStore& operator=(const MetaStore&) = delete;
    ~MetaStore() { close(); }

    // Says, from a row's path, whether load keeps the whole row.
    using PathFilter = std::function<bool(std::string_view path)>;
    // whole: when given, only rows without a path and rows whose path it accepts are
    // loaded (the others are in none of the answers below); a store loaded so cannot be
    // rewritten, but heldElsewhere looks up the others.
    bool load(const std::string& path, std::string& error, const PathFilter& whole = nullptr);
    using IdSet = std::set<std::string, std::less<>>;
    // Only the rows of ids, for reading: what a search shows of its hits, without the cost
    // of every row (a large file is read through its row index, which this makes when it
    // is missing or lags; the other lines are looked at up to their first tab). Such a
    // store cannot be written.
    bool loadRowsOf(const std::string& path, const IdSet& ids, std::string& error);
    bool contains(const std::string& id) const { return m_byId.count(id) != 0; }
    // Of ids, the ones that a row which load passed over holds.
    std::set<std::string> heldElsewhere(const std::set<std::string>& ids) const;
    const MessageMeta* find(const std::string& id) const;
    // The first recorded file of the message, or null.
    const MessageLocation* location(const std::string& id) const;
    bool knows(const std::string& path, int part) const { return m_locations.count({path, part}) != 0; }
    size_t size() const { return m_byId.size(); }
    // True when an earlier version recorded the message (a row without a file): its key
    // may be the case-folded one.
    bool recordedEarlier(const std::string& id) const;
    const std::vector<MetaRow>& rows() const { return m_rows; }
    // The account's sources, when the caller loaded them (searches by path: do).
    std::vector<std::string> sources;

    // Appends and flushes at once, so the file never lags what the engine was given.
    bool add(const MetaRow& row, std::string& error);
    // Syncs what add appended: before the folder records that tell new to pass over them.
    bool sync(std::string& error);
    // Takes back the rows of the gone locations and adds rows, in one synced append.
    bool change(const std::vector<MessageLocation>& gone, const std::vector<MetaRow>& rows, std::string& error);
    // True when the lines that no longer count are many and half the file, or more.
    bool wantsCompaction() const;
    // Writes the file anew with the rows that count, and loads it whole.
    bool compact(std::string& error);
    // Replaces the file with rows: a new file beside it, synced, then renamed over it.
    bool rewrite(std::vector<MetaRow> rows, std::string& error);
    void close();

private:
    void index(MetaRow row);
    // The rows of m_ids before the first byte that is left to read (returned), by the file's
    // row index, which is made again when it is missing or lags too far.
    size_t indexedRows(const std::string& path, std::vector<uint64_t>& offsets) const;

    std::string m_path;
    std::vector<MetaRow> m_rows;
    std::map<std::string, std::vector<size_t>> m_byId;
    std::set<std::pair<std::string, int>> m_locations;
    bool wanted(std::string_view escapedPath) const;

    PathFilter m_whole;
    const IdSet* m_ids = nullptr;  // during loadRowsOf
    bool m_readOnly = false;       // loaded by loadRowsOf
    MappedFile m_content;  // the file's text, after a load with a filter
    size_t m_liveLines = 0;  // rows that count, loaded whole or not
    size_t m_goneLines = 0;  // gone lines and the rows they took back
    FILE* m_out = nullptr;
    bool m_needNewline = false;
};

// What the last walk saw of each directory of an account's sources, in
// DATA/accounts/<dir>/folders.tsv: path <TAB> mtime <TAB> files <TAB> subfolders joined by '/'.
// A missing file is no records (every directory is listed again).
bool loadDirRecords(const std::string& file, DirRecords& records, std::string& error);
// Replaces the file with records (the ones of other sources that known holds are kept).
bool saveDirRecords(const std::string& file, const DirRecords& known, const std::vector<DirRecord>& walked,
                    std::string& error);

// The sources an account was imported from (absolute paths), in DATA/accounts/<dir>/sources.txt.
bool loadSources(const std::string& file, std::vector<std::string>& sources, std::string& error);
// Adds the sources not yet listed.
bool addSources(const std::string& file, const std::vector<std::string>& sources, std::string& error);

}  // namespace cli

#endif
