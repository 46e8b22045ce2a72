/*
 * Keeps a table from the hash of an id to the byte offsets of its rows, sorted for binary search,
 * and caches it in a file beside the rows. The table is filled either by reading that file or by
 * assigning entries directly; lookups then work on memory alone. A cache file is used only if it
 * still fits the rows file it was made from, and otherwise the read returns false. Writing the
 * cache reports no failure, as the table can be built again.
 */
#include "cli/row_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

namespace {

const char kMagic[8] = {'Q', 'X', 'R', 'O', 'W', 'S', '1', '\n'};
// Words are stored in the machine's own byte order. The header takes 8 + 6 * 8 = 56 bytes.
constexpr size_t kHeaderWords = 6;  // device, inode, covered, fingerprint, entries, their checksum
constexpr size_t kHeaderBytes = sizeof(kMagic) + kHeaderWords * sizeof(uint64_t);
// The bytes before the end of the covered part that must be the same again.
constexpr size_t kFingerprintBytes = 4096;

// 64-bit FNV-1a. Its values are stored in the cache file, so they must come out the same in every
// run.
uint64_t fnv1a(std::string_view bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// Needs covered <= text.size(). With covered 10000 it hashes bytes 5904 to 9999, with covered 100
// all 100. Rows appended after covered don't change it.
uint64_t fingerprint(std::string_view text, uint64_t covered) {
    const uint64_t from = covered > kFingerprintBytes ? covered - kFingerprintBytes : 0;
    return fnv1a(text.substr(from, covered - from));
}

void putWord(std::string& out, uint64_t word) { out.append(reinterpret_cast<const char*>(&word), sizeof(word)); }

// The caller makes sure that 8 bytes follow at; memcpy allows any alignment.
uint64_t wordAt(const std::string& in, size_t at) {
    uint64_t word = 0;
    std::memcpy(&word, in.data() + at, sizeof(word));
    return word;
}

bool readWhole(const std::string& path, std::string& content) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) content.resize(static_cast<size_t>(st.st_size));
    for (size_t done = 0; ok && done < content.size();) {
        const ssize_t n = ::read(fd, &content[done], content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes before the expected size mean that the file has shrunk, which counts as a
        // failure.
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ::close(fd);
    return ok;
}

}  // namespace

// "a/rows.tsv" gives "a/rows.idx", and "rows" gives "rows.idx".
std::string RowIndex::pathFor(const std::string& rowsPath) {
    const std::string suffix = ".tsv";
    const bool tsv = rowsPath.size() >= suffix.size() &&
                     rowsPath.compare(rowsPath.size() - suffix.size(), suffix.size(), suffix) == 0;
    return (tsv ? rowsPath.substr(0, rowsPath.size() - suffix.size()) : rowsPath) + ".idx";
}

uint64_t RowIndex::hashOf(std::string_view id) { return fnv1a(id); }

// m_covered stays 0 until every check has passed.
bool RowIndex::read(const std::string& path, const struct stat& file, std::string_view text) {
    m_covered = 0;
    m_entries.clear();
    std::string content;
    if (!readWhole(path, content) || content.size() < kHeaderBytes) return false;
    if (std::memcmp(content.data(), kMagic, sizeof(kMagic)) != 0) return false;
    size_t at = sizeof(kMagic);
    const uint64_t device = wordAt(content, at);
    const uint64_t inode = wordAt(content, at += 8);
    const uint64_t covered = wordAt(content, at += 8);
    const uint64_t print = wordAt(content, at += 8);
    const uint64_t count = wordAt(content, at += 8);
    const uint64_t checksum = wordAt(content, at += 8);
    if (device != static_cast<uint64_t>(file.st_dev) || inode != static_cast<uint64_t>(file.st_ino)) return false;
    // This must come before the fingerprint, which cuts text at covered. The covered part has to
    // end with a whole line.
    if (covered > text.size() || (covered > 0 && text[covered - 1] != '\n')) return false;
    if (fingerprint(text, covered) != print) return false;
    // The division bounds count before it is multiplied: a count of 2^60 times 16 would wrap to 0
    // and match a file with no entries.
    if (count > (content.size() - kHeaderBytes) / (2 * sizeof(uint64_t)) ||
        content.size() != kHeaderBytes + count * 2 * sizeof(uint64_t) ||
        fnv1a(std::string_view(content).substr(kHeaderBytes)) != checksum) {
        return false;
    }
    m_entries.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = kHeaderBytes + i * 2 * sizeof(uint64_t);
        m_entries[i] = Entry{wordAt(content, entry), wordAt(content, entry + sizeof(uint64_t))};
        if (m_entries[i].offset >= covered) return false;
    }
    m_covered = covered;
    return true;
}

void RowIndex::write(const std::string& path, const struct stat& file, std::string_view text, uint64_t covered,
                     std::vector<Entry> entries) {
    // The order matters on disk too, since reading doesn't sort again and the lookup relies on it.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.idHash != b.idHash ? a.idHash < b.idHash : a.offset < b.offset;
    });
    std::string out(kMagic, sizeof(kMagic));
    putWord(out, static_cast<uint64_t>(file.st_dev));
    putWord(out, static_cast<uint64_t>(file.st_ino));
    putWord(out, covered);
    putWord(out, fingerprint(text, covered));
    putWord(out, entries.size());
    std::string words;
    for (const Entry& entry : entries) {
        putWord(words, entry.idHash);
        putWord(words, entry.offset);
    }
    putWord(out, fnv1a(words));
    out += words;
    // Unsynced: a cache lost to a crash is made again. Two searches that write it at once
    // may mix their bytes in the one temporary file; the checksum turns that away.
    const std::string temp = path + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    bool ok = true;
    for (size_t done = 0; ok && done < out.size();) {
        const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // close comes first in the condition so that it runs even after a failed write.
    ok = ::close(fd) == 0 && ok;
    // The rename replaces an older cache in one step, so the temporary file is never seen half
    // written under the final name.
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

void RowIndex::assign(uint64_t covered, std::vector<Entry> entries) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.idHash != b.idHash ? a.idHash < b.idHash : a.offset < b.offset;
    });
    m_covered = covered;
    m_entries = std::move(entries);
}

// Appends to out without clearing it, in rising order of offset for one id. Different ids can
// share a hash, so the offsets are candidates whose rows still have to be compared with the id.
void RowIndex::offsetsOf(std::string_view id, std::vector<uint64_t>& out) const {
    const uint64_t hash = hashOf(id);
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), hash,
                               [](const Entry& entry, uint64_t h) { return entry.idHash < h; });
    for (; it != m_entries.end() && it->idHash == hash; ++it) out.push_back(it->offset);
}

}  // namespace cli
