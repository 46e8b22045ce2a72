#include "cli/meta_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli/data_dir.h"

namespace cli {

namespace {

std::string rowLine(const MetaRow& row) {
    std::string line = escapeTsv(row.id) + "\t" + escapeTsv(row.meta.date) + "\t" + escapeTsv(row.meta.from) + "\t" +
                       escapeTsv(row.meta.subject);
    if (!row.location.path.empty())
        line += "\t" + escapeTsv(row.location.path) + "\t" + std::to_string(row.location.part) + "\t" +
                std::to_string(row.location.size) + "\t" + std::to_string(row.location.mtime);
    return line + "\n";
}

std::vector<std::string> columns(const std::string& line) {
    std::vector<std::string> cols;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        cols.push_back(line.substr(start, tab - start));
    cols.push_back(line.substr(start));
    return cols;
}

bool readAll(const std::string& path, std::string& content, bool& present, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    present = static_cast<bool>(in);
    if (!in) return true;
    // In one read: a large file read a character at a time takes longer than a search.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    content.resize(size > 0 ? static_cast<size_t>(size) : 0);
    if (size > 0) in.read(&content[0], size);
    if (in.bad() || (size > 0 && in.gcount() != size)) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

}  // namespace

bool MetaStore::load(const std::string& path, std::string& error, const std::set<std::string>* only) {
    close();
    m_path = path;
    m_rows.clear();
    m_byId.clear();
    m_locations.clear();
    std::string content;
    bool present = false;
    if (!readAll(path, content, present, error)) return false;
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        if (only && !only->count(line.substr(0, line.find('\t')))) continue;
        std::vector<std::string> cols = columns(line);
        // A line cut short by a crash has fewer columns; it is passed over.
        if ((cols.size() != 4 && cols.size() != 8) || cols[0].empty()) continue;
        MetaRow row;
        row.id = cols[0];
        row.meta = MessageMeta{unescapeTsv(cols[1]), unescapeTsv(cols[2]), unescapeTsv(cols[3])};
        if (cols.size() == 8) {
            row.location.path = unescapeTsv(cols[4]);
            row.location.part = std::atoi(cols[5].c_str());
            row.location.size = std::strtoull(cols[6].c_str(), nullptr, 10);
            row.location.mtime = std::strtoll(cols[7].c_str(), nullptr, 10);
        }
        index(std::move(row));
    }
    m_needNewline = !content.empty() && content.back() != '\n';
    return true;
}

void MetaStore::index(MetaRow row) {
    if (!row.location.path.empty()) m_locations.insert({row.location.path, row.location.part});
    m_byId[row.id].push_back(m_rows.size());
    m_rows.push_back(std::move(row));
}

const MessageMeta* MetaStore::find(const std::string& id) const {
    auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : &m_rows[it->second.front()].meta;
}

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

bool MetaStore::add(const MetaRow& row, std::string& error) {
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
    index(row);
    return true;
}

bool MetaStore::rewrite(std::vector<MetaRow> rows, std::string& error) {
    close();
    std::string temp = m_path + ".new";
    std::string content;
    for (const auto& row : rows) content += rowLine(row);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    for (size_t done = 0; ok && done < content.size();) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), m_path.c_str()) == 0;
    if (!ok) {
        error = "cannot write " + m_path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    m_rows.clear();
    m_byId.clear();
    m_locations.clear();
    for (auto& row : rows) index(std::move(row));
    m_needNewline = false;
    return true;
}

void MetaStore::close() {
    if (m_out) std::fclose(m_out);
    m_out = nullptr;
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
    out.close();
    if (!out) {
        error = "cannot write " + file + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace cli
