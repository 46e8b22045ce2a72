// Loading and lookups of IniFile.
#include "config/ini_file.h"

#include <climits>
#include <cstdio>
#include <fstream>

#include "os/text_convert.h"

namespace {

// Reads a key=value file line by line into a vector of sections and answers lookups from it. load
// hands each accepted line to parseLine, which either switches the current section or stores an
// entry through setValue, so the order of lines decides where a key lands. Searches go through
// hash maps from the folded name to a vector index, so an entry added without its map record would
// not be found. Numbers are parsed from the stored text at each call.
bool isPrintableAscii(int byte) {
    return byte >= 0x20 && byte <= 0x7E;
}

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal prefix of text in the manner of atoi, but saturating at the 32-bit limits
// instead of wrapping (or being undefined) on overflow.
int parseDecimal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && isCSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // The cap is one above INT_MAX so that -2147483648 still comes out exactly. With
        // 99999999999 the value is cut to 2147483648 at the tenth digit and again at the eleventh,
        // then returned as 2147483647, or as -2147483648 after a minus sign.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    return static_cast<int>(value);
}

}  // namespace

IniFile::IniFile(const std::u16string& path) : m_path(path), m_caseInsensitive(true) {}

IniFile::~IniFile() = default;

bool IniFile::load() {
    // A NUL unit would cut the narrow path short and open a different file.
    if (m_path.find(u'\0') != std::u16string::npos) {
        return false;
    }
    std::ifstream in(wideToUtf8(m_path), std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        return false;
    }
    std::string currentSection;
    std::string line;
    while (true) {
        // peek gives the byte as 0 to 255 without consuming it, so getline still sees the whole
        // line. A UTF-8 byte order mark starts with 239 and is refused; the message shows it as
        // -17.
        const int first = in.peek();
        if (first == std::char_traits<char>::eof()) {
            break;
        }
        if (first == '\n') {
            in.get();
            continue;
        }
        // Refusing here, before the rest of the line is read, keeps a binary file (or an
        // endless device) from being read into memory.
        if (first != '\r' && !isPrintableAscii(first)) {
            // Standard error: the host's standard output is its own.
            std::fprintf(stderr, "Failing on char %d\n", static_cast<int>(static_cast<signed char>(first)));
            return false;
        }
        std::getline(in, line);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        // A blank CRLF line starts with a carriage return, so the check above lets one pass. If
        // other text follows it, the line is refused here.
        if (!isPrintableAscii(static_cast<unsigned char>(line[0]))) {
            std::fprintf(stderr, "Failing on char %d\n", static_cast<int>(static_cast<signed char>(line[0])));
            return false;
        }
        parseLine(line, currentSection);
    }
    // peek reports a read error as end of file too; only bad tells them apart.
    if (in.bad()) {
        return false;
    }
    return !m_sections.empty();
}

void IniFile::parseLine(const std::string& line, std::string& currentSection) {
    // The first of these characters decides what the line is: a=b;c stores the value b;c, while
    // a;b=c counts as a comment and stores nothing.
    const size_t pos = line.find_first_of(";#[=");
    if (pos == std::string::npos) {
        return;
    }
    switch (line[pos]) {
    case ';':
    case '#':
        return;
    case '=':
        setValue(currentSection, line.substr(0, pos), line.substr(pos + 1), true);
        return;
    default: {
        const size_t close = line.rfind(']');
        if (close == std::string::npos || close < pos) {
            return;
        }
        // For [Table] pos is 0 and close is 6, so five characters are taken. The last bracket
        // counts: [a]b] names the section a]b.
        currentSection = line.substr(pos + 1, close - pos - 1);
        addSection(currentSection);
        return;
    }
    }
}

std::string IniFile::getString(const std::string& section, const std::string& key,
                               const std::string& defaultValue) const {
    const int sectionIndex = findSection(section);
    if (sectionIndex < 0) {
        return defaultValue;
    }
    const int keyIndex = findKey(sectionIndex, key);
    if (keyIndex < 0) {
        return defaultValue;
    }
    return m_sections[sectionIndex].entries[keyIndex].second;
}

int IniFile::getInt(const std::string& section, const std::string& key, int defaultValue) const {
    // A key stored with no value reads as 0, not as the default, which applies only when the key
    // is missing.
    return parseDecimal(getString(section, key, std::to_string(defaultValue)));
}

bool IniFile::getBool(const std::string& section, const std::string& key, bool defaultValue) const {
    return getInt(section, key, defaultValue ? 1 : 0) != 0;
}

bool IniFile::setValue(const std::string& section, const std::string& key, const std::string& value, bool create) {
    int sectionIndex = findSection(section);
    if (sectionIndex < 0) {
        if (!create) {
            return false;
        }
        sectionIndex = addSection(section);
    }
    // Taken only after addSection, whose push_back may move the sections and leave an earlier
    // reference dangling.
    Section& target = m_sections[sectionIndex];
    const int keyIndex = findKey(sectionIndex, key);
    if (keyIndex >= 0) {
        target.entries[keyIndex].second = value;
        return true;
    }
    if (!create) {
        return false;
    }
    // The size is read before the entry is appended, so it equals the new entry's index; in the
    // other order it would be one too high.
    target.keyIndex.emplace(comparisonForm(key), static_cast<int>(target.entries.size()));
    target.entries.emplace_back(key, value);
    return true;
}

int IniFile::findSection(const std::string& name) const {
    const auto found = m_sectionIndex.find(comparisonForm(name));
    return found == m_sectionIndex.end() ? -1 : found->second;
}

int IniFile::findKey(int sectionIndex, const std::string& key) const {
    if (sectionIndex < 0 || sectionIndex >= static_cast<int>(m_sections.size())) {
        return -1;
    }
    const Section& section = m_sections[sectionIndex];
    const auto found = section.keyIndex.find(comparisonForm(key));
    return found == section.keyIndex.end() ? -1 : found->second;
}

int IniFile::addSection(const std::string& name) {
    const int index = static_cast<int>(m_sections.size());
    m_sections.push_back(Section{name, {}, {}});
    // emplace keeps an existing mapping: lookups answer the first section of a name.
    m_sectionIndex.emplace(comparisonForm(name), index);
    return index;
}

std::string IniFile::comparisonForm(const std::string& name) const {
    if (!m_caseInsensitive) {
        return name;
    }
    std::string folded = name;
    for (char& c : folded) {
        // Bytes above 0x7F stay as they are, so UTF-8 sequences survive.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}
