// Reader of the small key=value files of the settings and the table schemas.
#ifndef QUARNIX_CONFIG_INI_FILE_H
#define QUARNIX_CONFIG_INI_FILE_H

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Reads one INI file into memory and answers lookups by section and key. The parsing rules
// are deliberately narrow: nothing is trimmed, and a line must start with a printable ASCII
// byte. Section and key names compare with ASCII letters folded; names and values are kept
// as the bytes stand in the file. Several sections may share a name: lookups and stores
// always go to the first one. Keys that precede any header live in the section "".
//
// An object belongs to one thread; it has no lock.
class IniFile {
public:
    explicit IniFile(const std::u16string& path);
    virtual ~IniFile();

    // True when the file was read to its end and holds at least one section. A line that
    // starts with a byte outside 0x20..0x7E stops the load with "Failing on char %d" on
    // standard output; what was stored before it stays.
    bool load();

    // The stored value (possibly empty), or defaultValue when the section or key is missing.
    std::string getString(const std::string& section, const std::string& key, const std::string& defaultValue) const;
    // The stored value read as a decimal integer (leading white space, optional sign,
    // digits; text without digits gives 0; values beyond 32 bits saturate), or defaultValue.
    int getInt(const std::string& section, const std::string& key, int defaultValue) const;
    // getInt with the default as 0 or 1; true when the number is not 0 ("yes" reads false).
    bool getBool(const std::string& section, const std::string& key, bool defaultValue) const;

    // Stores key=value in the first section of that name; without create, fails when the
    // section or the key does not exist yet.
    bool setValue(const std::string& section, const std::string& key, const std::string& value, bool create);
    // Index of the first section of that name, or -1.
    int findSection(const std::string& name) const;
    // Index of the key within the section at sectionIndex, or -1.
    int findKey(int sectionIndex, const std::string& key) const;
    // Appends a section even when one of that name exists; returns its index.
    int addSection(const std::string& name);

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
        // Comparison form of each key -> its entry, so that a file of many thousand keys
        // loads in linear time; the answers are those of a scan from the start.
        std::unordered_map<std::string, int> keyIndex;
    };

    // The form in which names compare: ASCII letters folded when m_caseInsensitive.
    std::string comparisonForm(const std::string& name) const;
    void parseLine(const std::string& line, std::string& currentSection);

    std::u16string m_path;
    bool m_caseInsensitive;
    std::vector<Section> m_sections;
    // Comparison form of each section name -> its first section.
    std::unordered_map<std::string, int> m_sectionIndex;
};

#endif
