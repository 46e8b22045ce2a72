/*
 * Keeps the rows of known messages in a tab-separated file that is mostly appended to: a row line
 * adds a message, a gone line takes back the earlier rows of one location. load maps the file and
 * replays its lines in order into m_rows, with lookups by id and by location; add and change
 * append to the file first and then update memory. rewrite replaces the file with the given rows,
 * which drops the lines that no longer count. loadRowsOf reads just the rows of some ids, helped
 * by a RowIndex for larger files, and leaves the store read-only. The functions at the end keep
 * directory records and the source list in files of the same escaped form.
 */
#include "cli/meta_store.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/data_dir.h"
#include "cli/row_index.h"

namespace cli {

namespace {

// The second column of a line that takes back the rows of one location:
// <empty> TAB gone TAB path TAB part. Earlier versions pass over it (no id).
constexpr std::string_view kGoneMark = "gone";
// A file whose gone lines are this many, and at least half its lines, is written anew.
constexpr size_t kCompactAfter = 1024;

// Four columns without a location, eight with one; isRow and decodeRow tell the two forms apart by
// that count. Lines are later cut at raw tabs and newlines, which is why the text columns go
// through escapeTsv.
std::string rowLine(const MetaRow& row) {
    std::string line = escapeTsv(row.id) + "\t" + escapeTsv(row.meta.date) + "\t" + escapeTsv(row.meta.from) + "\t" +
                       escapeTsv(row.meta.subject);
    if (!row.location.path.empty())
        line += "\t" + escapeTsv(row.location.path) + "\t" + std::to_string(row.location.part) + "\t" +
                std::to_string(row.location.size) + "\t" + std::to_string(row.location.mtime);
    return line + "\n";
}

// Empty columns are kept: "a", two tabs and "b" give three.
std::vector<std::string> columns(const std::string& line) {
    std::vector<std::string> cols;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        cols.push_back(line.substr(start, tab - start));
    cols.push_back(line.substr(start));
    return cols;
}

// A file that cannot be opened counts as absent: the result is true with present false. The second
// resize cuts content to the bytes that were read, should the file have shrunk since its size was
// taken.
bool readAll(const std::string& path, std::string& content, bool& present, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    present = static_cast<bool>(in);
    if (!in) return true;
    in.seekg(0, std::ios::end);
    content.resize(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(&content[0], static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

// write may take only part of the data, so the loop goes on from where it stopped. An interrupted
// call is repeated; a result of 0 counts as failure and cannot loop forever.
bool writeAll(int fd, const std::string& content) {
    for (size_t done = 0; done < content.size();) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A new file beside path, then renamed over it; synced first when the file must survive
// a crash whole.
bool replaceFile(const std::string& path, const std::string& content, bool sync, std::string& error) {
    // Beside path, so that both names lie in the same directory and rename can swap the file in
    // one step: a reader sees the old content or the new, not a mixture.
    std::string temp = path + ".new";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && writeAll(fd, content);
    ok = ok && (!sync || ::fsync(fd) == 0);
    // close stands to the left of && so that the descriptor is closed even when an earlier step
    // failed.
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
    }
    return ok;
}

// Appends content in one write and syncs it: the rows that a later run compares files
// with must not lag the index.
bool appendFile(const std::string& path, const std::string& content, std::string& error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && writeAll(fd, content);
    ok = ok && ::fdatasync(fd) == 0;
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (!ok) error = "cannot write " + path + ": " + std::strerror(errno);
    return ok;
}

// The columns of one line, pointing into the file's text.
struct Columns {
    std::string_view cols[8];
    size_t count = 0;  // 9: more than any line has
};

// Fills at most eight columns. When a tab follows the eighth, count becomes 9, which neither isRow
// nor isGoneLine accepts. An empty line gives one empty column.
Columns splitLine(std::string_view text) {
    Columns line;
    size_t start = 0;
    while (line.count < 8) {
        size_t tab = text.find('\t', start);
        line.cols[line.count++] = text.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (tab == std::string_view::npos) return line;
        start = tab + 1;
    }
    line.count = 9;
    return line;
}

// The columns from first to last with the tabs between them.
std::string_view span(const Columns& line, size_t first, size_t last) {
    // Works because the columns are pieces of one stretch of text. Both first and last must be
    // below count.
    const char* begin = line.cols[first].data();
    return std::string_view(begin, static_cast<size_t>(line.cols[last].data() + line.cols[last].size() - begin));
}

// Most columns hold no backslash and are copied without a call to unescapeTsv.
std::string text(std::string_view col) {
    return col.find('\\') == std::string_view::npos ? std::string(col) : unescapeTsv(std::string(col));
}

// Copied into a string because strtoll needs a terminating zero, which a view into the file lacks.
// Text that is no number gives 0.
int64_t number(std::string_view col) { return std::strtoll(std::string(col).c_str(), nullptr, 10); }

// Expects a line that isRow accepted. The id is taken as it stands in the file, the same form in
// which load compares it and liveRows hashes it. Four columns leave the location empty.
MetaRow decodeRow(const Columns& line) {
    MetaRow row;
    row.id = std::string(line.cols[0]);
    row.meta = MessageMeta{text(line.cols[1]), text(line.cols[2]), text(line.cols[3])};
    if (line.count == 8) {
        row.location.path = text(line.cols[4]);
        row.location.part = static_cast<int>(number(line.cols[5]));
        row.location.size = std::strtoull(std::string(line.cols[6]).c_str(), nullptr, 10);
        row.location.mtime = number(line.cols[7]);
    }
    return row;
}

// A row of the file that may count.
struct RowLine {
    // Points into the mapped file, so the rows must be decoded before the mapping ends.
    std::string_view text;
    long previous;  // the row before with the same location, or -1
    bool live;      // no gone line after it took it back
};

bool isGoneLine(const Columns& line) { return line.count == 4 && line.cols[0].empty() && line.cols[1] == kGoneMark; }

// A line cut short by a crash has fewer columns; it is passed over.
bool isRow(const Columns& line) { return (line.count == 4 || line.count == 8) && !line.cols[0].empty(); }

// The first eight bytes of text, which holds as many.
uint64_t headOf(std::string_view text) {
    // memcpy because the text need not be aligned for a uint64_t. The value depends on the
    // machine's byte order, which does not matter as heads are compared only with each other.
    uint64_t head = 0;
    std::memcpy(&head, text.data(), sizeof(head));
    return head;
}

// Calls f with each line of content.
template <typename F>
void forEachLine(std::string_view content, F f) {
    // The last line is passed on even without a newline at its end; the newline itself is never
    // part of what f gets.
    for (size_t pos = 0; pos < content.size();) {
        size_t eol = std::min(content.find('\n', pos), content.size());
        f(content.substr(pos, eol - pos));
        pos = eol + 1;
    }
}

}  // namespace

// The path of a row or gone line goes to whole as it is when it holds no escape.
bool MetaStore::wanted(std::string_view escapedPath) const {
    if (!m_whole) return true;
    return escapedPath.find('\\') == std::string_view::npos ? m_whole(escapedPath) : m_whole(text(escapedPath));
}

// Starts from an empty store and replays the lines in file order, since a gone line acts only on
// rows before it. A missing file gives an empty store and true. With m_ids set, rows of other ids
// are skipped and the index may stand in for most of the file; with a filter, rows with a path it
// refuses are counted but not kept.
bool MetaStore::load(const std::string& path, std::string& error, const PathFilter& whole) {
    close();
    m_path = path;
    m_rows.clear();
    m_byId.clear();
    m_locations.clear();
    m_whole = whole;
    m_readOnly = false;
    if (!m_content.map(path, error)) return false;
    std::vector<RowLine> rows;
    std::unordered_map<std::string_view, size_t> last;  // location (escaped) -> its latest row
    size_t rowLines = 0, goneLines = 0, takenBack = 0;
    const std::string_view content = m_content.text();
    // The first eight bytes of each id sought pass over most other rows before their id is
    // cut out: the file is read whole for the few rows that a search shows.
    std::vector<uint64_t> heads;
    if (m_ids) {
        for (const std::string& id : *m_ids) {
            // An id of fewer than eight bytes has no head to compare, so the shortcut is given up
            // for the whole load and just the exact test below remains.
            if (id.size() < sizeof(uint64_t)) {
                heads.clear();
                break;
            }
            heads.push_back(headOf(id));
        }
        std::sort(heads.begin(), heads.end());
    }
    auto visit = [&](std::string_view text) {
        if (m_ids) {
            // A quick refusal only: a line that passes still has its id compared in full. The size
            // test keeps headOf inside the line, and the tab test lets gone lines through. A
            // shorter id in the file cannot be one sought, because heads is filled only when all
            // ids sought have eight bytes or more.
            if (!heads.empty() && text.size() > sizeof(uint64_t) && text[0] != '\t' &&
                !std::binary_search(heads.begin(), heads.end(), headOf(text))) {
                return;
            }
            // Gone lines have no id; they only matter for the rows kept.
            const std::string_view id = text.substr(0, text.find('\t'));
            if (!id.empty() && m_ids->find(id) == m_ids->end()) return;
        }
        Columns line = splitLine(text);
        if (isGoneLine(line)) {
            ++goneLines;
            if (!wanted(line.cols[2])) return;
            // Path and part with the tab between them, still escaped: columns 2 and 3 here read
            // the same as columns 4 and 5 of a row, so neither needs decoding.
            auto it = last.find(span(line, 2, 3));
            if (it == last.end()) return;
            // Follows the chain of rows with this location from the latest back. If rows 0 and 3
            // share it, last holds 3, whose previous is 0: both die and takenBack grows by 2.
            // Erasing the entry afterwards makes a later row of the location start a new chain.
            for (long i = static_cast<long>(it->second); i >= 0; i = rows[static_cast<size_t>(i)].previous) {
                rows[static_cast<size_t>(i)].live = false;
                ++takenBack;
            }
            last.erase(it);
            return;
        }
        if (!isRow(line)) return;
        ++rowLines;
        if (line.count == 8 && !wanted(line.cols[4])) return;
        long previous = -1;
        if (line.count == 8) {
            // rows.size() is the position that the push_back below will give this row, so the map
            // must be updated before it.
            auto inserted = last.emplace(span(line, 4, 5), rows.size());
            if (!inserted.second) {
                previous = static_cast<long>(inserted.first->second);
                inserted.first->second = rows.size();
            }
        }
        rows.push_back(RowLine{text, previous, true});
    };
    size_t from = 0;
    if (m_ids) {
        // The rows that stood before what is left to read, as that part's scan would have
        // kept them: live, in their order.
        std::vector<uint64_t> offsets;
        from = indexedRows(path, offsets);
        std::sort(offsets.begin(), offsets.end());
        offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
        // visit tests the id again, so an offset that belongs to another id is dropped. These rows
        // must come before the rest of the file, whose gone lines may take them back.
        for (uint64_t at : offsets) {
            const std::string_view tail = content.substr(static_cast<size_t>(at));
            visit(tail.substr(0, tail.find('\n')));
        }
    }
    forEachLine(content.substr(from), visit);
    // Decoding waits until all lines are replayed, as a row is known to be live only then.
    for (const RowLine& row : rows)
        if (row.live) index(decodeRow(splitLine(row.text)));
    // Outside the rows loaded whole a gone line is taken to have taken back one row.
    size_t elsewhereGone = goneLines - std::min(goneLines, takenBack);
    // Lines that no longer count: the gone lines and the rows they took back. With 20 row lines, 5
    // gone lines and 3 rows taken back here, 2 are put down as elsewhere, which makes 10 such
    // lines and 15 live rows. The min calls keep the unsigned differences from wrapping.
    m_goneLines = goneLines + takenBack + elsewhereGone;
    m_liveLines = rowLines - std::min(rowLines, takenBack + elsewhereGone);
    // Set when the last line was cut short. The next append then begins with a newline, so that
    // its first row does not run on from the fragment.
    m_needNewline = !m_content.text().empty() && m_content.text().back() != '\n';
    if (!whole) m_content.unmap();  // kept only to look up the rows not loaded whole
    return true;
}

namespace {

// A file smaller than this is read whole, without an index.
constexpr size_t kIndexedFrom = 128 * 1024;

// The live rows of text's whole lines, as a whole load takes them.
std::vector<RowIndex::Entry> liveRows(std::string_view text) {
    // Replays the lines by the same rules as load, but keeps only an offset and a hash for each
    // row. The two must treat rows and gone lines alike, or a search through the index would show
    // other rows than a full read.
    struct Line {
        uint64_t offset;
        uint64_t idHash;
        long previous;
        bool live;
    };
    std::vector<Line> rows;
    std::unordered_map<std::string_view, size_t> last;
    forEachLine(text, [&](std::string_view line) {
        const Columns columns = splitLine(line);
        if (isGoneLine(columns)) {
            auto it = last.find(span(columns, 2, 3));
            if (it == last.end()) return;
            for (long i = static_cast<long>(it->second); i >= 0; i = rows[static_cast<size_t>(i)].previous) {
                rows[static_cast<size_t>(i)].live = false;
            }
            last.erase(it);
            return;
        }
        if (!isRow(columns)) return;
        long previous = -1;
        if (columns.count == 8) {
            auto inserted = last.emplace(span(columns, 4, 5), rows.size());
            if (!inserted.second) {
                previous = static_cast<long>(inserted.first->second);
                inserted.first->second = rows.size();
            }
        }
        // The offset counts from the start of text, which is also the start of the file.
        rows.push_back(Line{static_cast<uint64_t>(line.data() - text.data()), RowIndex::hashOf(columns.cols[0]),
                            previous, true});
    });
    std::vector<RowIndex::Entry> entries;
    for (const Line& row : rows) {
        if (row.live) entries.push_back(RowIndex::Entry{row.idHash, row.offset});
    }
    return entries;
}

}  // namespace

// Adds the offsets of rows that may belong to the ids sought and returns how many bytes of the
// file they account for; load scans the rest itself. A return of 0 means that the whole file is to
// be scanned. Needs m_ids set and the file mapped.
size_t MetaStore::indexedRows(const std::string& path, std::vector<uint64_t>& offsets) const {
    const std::string_view text = m_content.text();
    if (text.size() < kIndexedFrom) return 0;
    const std::string indexPath = RowIndex::pathFor(path);
    RowIndex index;
    // A tail that the index does not cover is tolerated up to 64 KiB or an eighth of the covered
    // part, whichever is more: 1 MiB covered allows 128 KiB. Beyond that the index is built anew.
    const bool usable = index.read(indexPath, m_content.fileStat(), text) &&
                        text.size() - index.covered() <= std::max(kIndexedFrom / 2, index.covered() / 8);
    if (!usable) {
        // Without any newline rfind gives npos, and adding 1 wraps to 0: nothing is covered and
        // load scans it all.
        const size_t covered = text.rfind('\n') + 1;  // whole lines: one that a crash cut short waits
        std::vector<RowIndex::Entry> entries = liveRows(text.substr(0, covered));
        // Comes before write, which is handed the entries by move. The lookup below uses this
        // index in memory, not the file being written.
        index.assign(covered, entries);
        RowIndex::write(indexPath, m_content.fileStat(), text, covered, std::move(entries));
    }
    for (const std::string& id : *m_ids) index.offsetsOf(id, offsets);
    return static_cast<size_t>(index.covered());
}

// m_ids points to the caller's set during the load only and is cleared even when that fails.
// m_readOnly is set afterwards because load resets it; it keeps add and rewrite from treating the
// part as the whole.
bool MetaStore::loadRowsOf(const std::string& path, const IdSet& ids, std::string& error) {
    m_ids = &ids;
    const bool loaded = load(path, error);
    m_ids = nullptr;
    m_readOnly = true;
    return loaded;
}

// Finds which of ids have a live row at a path that the filter of load refused. It replays the
// mapped text, which load keeps only when given a filter; without one the result is empty. Rows
// appended since the load are not seen.
std::set<std::string> MetaStore::heldElsewhere(const std::set<std::string>& ids) const {
    std::map<std::string_view, std::string_view> candidates;  // location -> id, of live rows
    forEachLine(m_content.text(), [&](std::string_view text) {
        Columns line = splitLine(text);
        if (isGoneLine(line)) {
            candidates.erase(span(line, 2, 3));
        } else if (line.count == 8 && isRow(line) && !wanted(line.cols[4]) && ids.count(std::string(line.cols[0]))) {
            candidates[span(line, 4, 5)] = line.cols[0];
        }
    });
    std::set<std::string> held;
    for (const auto& entry : candidates) held.insert(std::string(entry.second));
    return held;
}

// m_byId holds positions in m_rows, so the position is taken before the push and the row is moved
// last, after its fields were read. Rows are not removed singly: whoever drops some clears all
// three containers and indexes the rest again.
void MetaStore::index(MetaRow row) {
    if (!row.location.path.empty()) m_locations.insert({row.location.path, row.location.part});
    m_byId[row.id].push_back(m_rows.size());
    m_rows.push_back(std::move(row));
}

// The row that was indexed first wins when an id has more than one. The pointer leads into m_rows
// and does not outlast a change to the store.
const MessageMeta* MetaStore::find(const std::string& id) const {
    auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : &m_rows[it->second.front()].meta;
}

// Passes over rows without a path, so an id known only by such rows gives nullptr, the same as an
// unknown id.
const MessageLocation* MetaStore::location(const std::string& id) const {
    auto it = m_byId.find(id);
    if (it == m_byId.end()) return nullptr;
    for (size_t i : it->second)
        if (!m_rows[i].location.path.empty()) return &m_rows[i].location;
    return nullptr;
}

bool MetaStore::recordedEarlier(const std::string& id) const {
    auto it = m_byId.find(id);
    if (it == m_byId.end()) return false;
    for (size_t i : it->second)
        if (m_rows[i].location.path.empty()) return true;
    return false;
}

// Opens the file at the first call and keeps it open. Each row is flushed to the system but
// reaches the disk for certain only with sync. Memory is updated after the write succeeded, so a
// failed add leaves the rows as they were.
bool MetaStore::add(const MetaRow& row, std::string& error) {
    if (m_readOnly) {
        error = "internal: " + m_path + " was loaded in part and cannot be written";
        return false;
    }
    if (!m_out) {
        m_out = std::fopen(m_path.c_str(), "ab");
        if (!m_out) {
            error = "cannot write " + m_path + ": " + std::strerror(errno);
            return false;
        }
    }
    std::string line = (m_needNewline ? "\n" : "") + rowLine(row);
    m_needNewline = false;
    if (std::fwrite(line.data(), 1, line.size(), m_out) != line.size() || std::fflush(m_out) != 0) {
        error = "cannot write " + m_path + ": " + std::strerror(errno);
        return false;
    }
    ++m_liveLines;
    index(row);
    return true;
}

// A missing file succeeds with an empty text. An empty one is not mapped, since mmap refuses a
// length of 0. The mapping outlives the descriptor, which is closed at once, but only after errno
// has gone into the error text.
bool MappedFile::map(const std::string& path, std::string& error) {
    unmap();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return true;
    struct stat st {};
    bool ok = fd >= 0 && ::fstat(fd, &st) == 0;
    if (ok) m_stat = st;
    if (ok && st.st_size > 0) {
        void* at = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        ok = at != MAP_FAILED;
        if (ok) m_text = std::string_view(static_cast<const char*>(at), static_cast<size_t>(st.st_size));
    }
    if (!ok) error = "cannot read " + path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return ok;
}

void MappedFile::unmap() {
    // A text that is not empty is the sign that a mapping exists.
    if (!m_text.empty()) ::munmap(const_cast<char*>(m_text.data()), m_text.size());
    m_text = std::string_view();
    m_stat = {};
}

// Without an open stream there is nothing to do: change syncs what it appends by itself.
bool MetaStore::sync(std::string& error) {
    if (!m_out) return true;
    if (std::fflush(m_out) != 0 || ::fdatasync(fileno(m_out)) != 0) {
        error = "cannot write " + m_path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Takes back the rows of the locations in gone and adds rows, in a single append. The gone lines
// go first because they act on what stands before them: a location in both lists ends up with its
// new row alone. If the append fails, the rows in memory stay as they were.
bool MetaStore::change(const std::vector<MessageLocation>& gone, const std::vector<MetaRow>& rows,
                       std::string& error) {
    close();
    std::string content = m_needNewline ? "\n" : "";
    for (const auto& l : gone)
        content += "\t" + std::string(kGoneMark) + "\t" + escapeTsv(l.path) + "\t" + std::to_string(l.part) + "\n";
    for (const auto& row : rows) content += rowLine(row);
    if (!appendFile(m_path, content, error)) return false;
    m_needNewline = false;
    std::set<std::pair<std::string, int>> taken;
    for (const auto& l : gone) taken.insert({l.path, l.part});
    std::vector<MetaRow> kept;
    for (auto& row : m_rows)
        if (row.location.path.empty() || !taken.count({row.location.path, row.location.part}))
            kept.push_back(std::move(row));
    // Moving rows out leaves m_rows at its old length, so the difference is the number taken back.
    const size_t takenBack = m_rows.size() - kept.size();
    // Counts as load does. With 10 live rows, 2 gone lines that take back 2 rows and 3 new rows,
    // the dead lines grow by 4 and 11 rows are live.
    m_goneLines += gone.size() + takenBack;
    m_liveLines = m_liveLines + rows.size() - takenBack;
    m_rows.clear();
    m_byId.clear();
    m_locations.clear();
    for (auto& row : kept) index(std::move(row));
    for (const auto& row : rows) index(row);
    return true;
}

// 1024 dead lines beside 1000 live ones are enough; beside 5000 they are not.
bool MetaStore::wantsCompaction() const { return m_goneLines >= kCompactAfter && m_goneLines >= m_liveLines; }

// Goes through a second store that loads every row, because this one may hold a part and rewrite
// would refuse it. The reload at the end brings this store in line with the new file.
bool MetaStore::compact(std::string& error) {
    MetaStore whole;
    if (!whole.load(m_path, error)) return false;
    std::vector<MetaRow> rows = whole.rows();
    whole.close();
    if (!whole.rewrite(std::move(rows), error)) return false;
    return load(m_path, error);
}

// Writes the file before touching memory, so a failure leaves the old rows in both places. rows is
// a copy of its own, which lets compact pass in rows that came from the same store.
bool MetaStore::rewrite(std::vector<MetaRow> rows, std::string& error) {
    close();
    if (m_whole || m_readOnly) {
        // The rows that were not loaded whole would be lost.
        error = "internal: " + m_path + " was loaded in part and cannot be written anew";
        return false;
    }
    std::string content;
    for (const auto& row : rows) content += rowLine(row);
    if (!replaceFile(m_path, content, true, error)) return false;
    m_rows.clear();
    m_byId.clear();
    m_locations.clear();
    m_liveLines = rows.size();
    m_goneLines = 0;
    for (auto& row : rows) index(std::move(row));
    m_needNewline = false;
    return true;
}

void MetaStore::close() {
    if (m_out) std::fclose(m_out);
    m_out = nullptr;
}

// A missing file gives no records and true, so the next walk simply lists all directories.
bool loadDirRecords(const std::string& file, DirRecords& records, std::string& error) {
    records.clear();
    std::string content;
    bool present = false;
    if (!readAll(file, content, present, error)) return false;
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cols = columns(line);
        if (cols.size() != 4 || cols[0].empty()) continue;  // cut short by a crash
        DirRecord r;
        r.path = unescapeTsv(cols[0]);
        r.mtime = std::strtoll(cols[1].c_str(), nullptr, 10);
        r.files = std::strtoull(cols[2].c_str(), nullptr, 10);
        std::string subdirs = unescapeTsv(cols[3]);
        // The names are joined with '/', which no file name can contain: "cur/new" gives "cur" and
        // "new", and an empty column gives none.
        for (size_t start = 0; start < subdirs.size();) {
            size_t slash = std::min(subdirs.find('/', start), subdirs.size());
            r.subdirs.push_back(subdirs.substr(start, slash - start));
            start = slash + 1;
        }
        records[r.path] = std::move(r);
    }
    return true;
}

bool saveDirRecords(const std::string& file, const DirRecords& known, const std::vector<DirRecord>& walked,
                    std::string& error) {
    // Records of directories that this walk did not reach are kept; those it did reach are
    // replaced.
    DirRecords all = known;
    for (const auto& r : walked) all[r.path] = r;
    std::string content;
    for (const auto& entry : all) {
        const DirRecord& r = entry.second;
        std::string subdirs;
        for (const auto& name : r.subdirs) subdirs += (subdirs.empty() ? "" : "/") + name;
        content += escapeTsv(r.path) + "\t" + std::to_string(r.mtime) + "\t" + std::to_string(r.files) + "\t" +
                   escapeTsv(subdirs) + "\n";
    }
    // Not synced: a record lost or cut short in a crash only makes the next walk list the
    // folder again, and messages.tsv, synced before, holds what was read.
    return replaceFile(file, content, false, error);
}

bool loadSources(const std::string& file, std::vector<std::string>& sources, std::string& error) {
    sources.clear();
    std::string content;
    bool present = false;
    if (!readAll(file, content, present, error)) return false;
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) sources.push_back(unescapeTsv(line));
    return true;
}

// Appends only sources that the file does not list yet. Each new one joins known at once, so a
// source given twice is written once, and with nothing new the file is left alone.
bool addSources(const std::string& file, const std::vector<std::string>& sources, std::string& error) {
    std::vector<std::string> known;
    if (!loadSources(file, known, error)) return false;
    std::string add;
    for (const auto& s : sources) {
        bool listed = false;
        for (const auto& k : known) listed = listed || k == s;
        if (!listed) {
            add += escapeTsv(s) + "\n";
            known.push_back(s);
        }
    }
    if (add.empty()) return true;
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << add;
    // Closed before the test, so that an error in writing out the buffer shows in the stream's
    // state.
    out.close();
    if (!out) {
        error = "cannot write " + file + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace cli
