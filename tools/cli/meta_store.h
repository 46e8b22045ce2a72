// What the import learnt about each message of an account, in DATA/accounts/<dir>/messages.tsv:
// one line per file (or mbox message) that holds a message,
//
//   id <TAB> date <TAB> from <TAB> subject <TAB> path <TAB> part <TAB> size <TAB> mtime
//
// part is 0 for a file that is one message and n for the n-th message of an mbox; size and
// mtime (nanoseconds) are the file's when it was read, so that "new" can pass over files
// that did not change. Lines of earlier versions end after subject; a message delivered
// twice has two lines with the same id.
#ifndef QUARNIX_TOOLS_CLI_META_STORE_H
#define QUARNIX_TOOLS_CLI_META_STORE_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// The id set that keeps a second import from adding a message again, the text that
// search results show next to an id, and where each message is.
class MetaStore {
public:
    MetaStore() = default;
    MetaStore(const MetaStore&) = delete;
    MetaStore& operator=(const MetaStore&) = delete;
    ~MetaStore() { close(); }

    // only: keep the rows of these ids alone (a store to look hits up in, not to add to).
    bool load(const std::string& path, std::string& error, const std::set<std::string>* only = nullptr);
    bool contains(const std::string& id) const { return m_byId.count(id) != 0; }
    const MessageMeta* find(const std::string& id) const;
    // The first recorded file of the message, or null.
    const MessageLocation* location(const std::string& id) const;
    bool knows(const std::string& path, int part) const { return m_locations.count({path, part}) != 0; }
    size_t size() const { return m_byId.size(); }
    // True when an earlier version recorded the message (a row without a file): its key
    // may be the case-folded one.
    bool recordedEarlier(const std::string& id) const;
    const std::vector<MetaRow>& rows() const { return m_rows; }

    // Appends and flushes at once, so the file never lags what the engine was given.
    bool add(const MetaRow& row, std::string& error);
    // Replaces the file with rows: a new file beside it, synced, then renamed over it.
    bool rewrite(std::vector<MetaRow> rows, std::string& error);
    void close();

private:
    void index(MetaRow row);

    std::string m_path;
    std::vector<MetaRow> m_rows;
    std::map<std::string, std::vector<size_t>> m_byId;
    std::set<std::pair<std::string, int>> m_locations;
    FILE* m_out = nullptr;
    bool m_needNewline = false;
};

// The sources an account was imported from (absolute paths), in DATA/accounts/<dir>/sources.txt.
bool loadSources(const std::string& file, std::vector<std::string>& sources, std::string& error);
// Adds the sources not yet listed.
bool addSources(const std::string& file, const std::vector<std::string>& sources, std::string& error);

}  // namespace cli

#endif
