/*
 * Pins down the exact behaviour of the ini reader: how lines are classified, how sections and keys
 * are found, how numbers are read and when a load fails. A test writes a text to a new file, calls
 * load and then queries the reader, which keeps sections and keys in file order under indexes
 * counted from zero. Load must come before the lookups, and a failed load still leaves the entries
 * read up to the bad line. The last test feeds random, very large and endless input.
 */
#include "config/ini_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support/test_support.h"

using testsupport::TempDir;
using testsupport::writeFile;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    // Writes content to a fresh file and returns a reader for it (not yet loaded).
    IniFile iniWith(const std::string& content) {
        // The counter gives each reader its own file, so one test can create many without
        // overwriting an earlier one.
        const std::string name = "f" + std::to_string(m_count++) + ".ini";
        writeFile(m_dir.file(name), content);
        return IniFile(m_dir.wideFile(name));
    }

    // load() with standard error captured into printed; standard output stays empty.
    static bool loadCapturing(IniFile& ini, std::string& printed) {
        // Both streams stay redirected until they are fetched, so each capture started here must
        // be ended before returning.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool loaded = ini.load();
        printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
        return loaded;
    }

    TempDir m_dir;
    int m_count = 0;
};

// One lookup after a load. The default "DEF" occurs in none of the texts, so it marks a missing
// key, while a key with an empty value gives an empty string.
struct LookupCase {
    const char* label;
    const char* content;
    const char* section;
    const char* key;
    const char* expected;  // getString with default "DEF"
};

// No trimming, first-of-four-bytes classification, case folding of names only.
TEST_F(IniFileTest, ParsingRules) {
    // The first of [ ; # = in a line decides its kind. "x;y=z" is a comment because the semicolon
    // comes first, "a=[x];#y" is a key because the equals sign does, and "x[s]" is a header.
    // Everything on either side of the first equals sign is kept, so "TaskSize = 100" has the key
    // "TaskSize " and the value " 100". A header name runs to the last closing bracket, which
    // makes "[a]b]" the section "a]b".
    const LookupCase cases[] = {
        {"blank before = is part of the key", "[QUARNIX]\nTaskSize = 100\n", "QUARNIX", "TaskSize", "DEF"},
        {"key with its blank", "[QUARNIX]\nTaskSize = 100\n", "QUARNIX", "TaskSize ", " 100"},
        {"plain key", "[QUARNIX]\nTaskSize=100\n", "QUARNIX", "TaskSize", "100"},
        {"blanks inside the header", "[ QUARNIX ]\nTaskSize=1\n", "QUARNIX", "TaskSize", "DEF"},
        {"header name untrimmed", "[ QUARNIX ]\nTaskSize=1\n", " QUARNIX ", "TaskSize", "1"},
        {"section case folded", "[quarnix]\nTaskSize=1\n", "QUARNIX", "TaskSize", "1"},
        {"key case folded, value kept", "[QUARNIX]\ntasksize=AbC\n", "QUARNIX", "TaskSize", "AbC"},
        {"value keeps a trailing comment", "[QUARNIX]\nTaskSize=100 ; note\n", "QUARNIX", "TaskSize", "100 ; note"},
        {"= inside the value", "[s]\na=b=c\n", "s", "a", "b=c"},
        {"special bytes inside the value", "[s]\na=[x];#y\n", "s", "a", "[x];#y"},
        {"; before = is a comment", "[s]\nx;y=z\n", "s", "x;y", "DEF"},
        {"# line is a comment", "[s]\n#a=1\n", "s", "#a", "DEF"},
        {"unclosed header keeps the section", "[s]\n[Tables\nk=v\n", "s", "k", "v"},
        {"unclosed header makes no section", "[s]\n[Tables\nk=v\n", "Tables", "k", "DEF"},
        {"] before [ is no header", "[s]\n]x[\nk=v\n", "s", "k", "v"},
        {"last ] closes the name", "[a]b]\nk=v\n", "a]b", "k", "v"},
        {"text after ] ignored", "[s] trailing\nk=v\n", "s", "k", "v"},
        {"header need not start the line", "x[s]\nk=v\n", "s", "k", "v"},
        {"later duplicate wins", "[s]\nk=1\nk=2\n", "s", "k", "2"},
        {"duplicate in other case", "[s]\nk=1\nK=2\n", "s", "k", "2"},
        {"key before any header", "k=v\n[s]\n", "", "k", "v"},
        {"empty value is not the default", "[QUARNIX]\nWait=\n", "QUARNIX", "Wait", ""},
        {"empty key", "[s]\n=v\n", "s", "", "v"},
        {"line without special byte skipped", "[s]\njust words\nk=v\n", "s", "k", "v"},
        {"CRLF endings", "[s]\r\nk=v\r\n", "s", "k", "v"},
        {"only one CR removed", "[s]\nk=v\r\r\n", "s", "k", "v\r"},
        {"last line without line feed", "[s]\nk=v", "s", "k", "v"},
        {"missing section", "[s]\nk=v\n", "t", "k", "DEF"},
        {"missing key", "[s]\nk=v\n", "s", "j", "DEF"},
    };
    for (const auto& c : cases) {
        IniFile ini = iniWith(c.content);
        EXPECT_TRUE(ini.load()) << c.label;
        EXPECT_EQ(ini.getString(c.section, c.key, "DEF"), c.expected) << c.label;
    }
}

// Keys under a repeated header land in the first section of that name.
TEST_F(IniFileTest, RepeatedHeaderStoresIntoFirstSection) {
    // The headers create sections 0, 1 and 2, but the lines under [S] go to section 0, the first
    // whose name matches without regard to case. There a=3 replaces a=1, and c becomes the second
    // key, at index 1.
    IniFile ini = iniWith("[s]\na=1\n[t]\nb=2\n[S]\na=3\nc=4\n");
    ASSERT_TRUE(ini.load());
    EXPECT_EQ(ini.findSection("s"), 0);
    EXPECT_EQ(ini.findSection("t"), 1);
    EXPECT_EQ(ini.getString("s", "a", ""), "3");
    EXPECT_EQ(ini.getString("s", "c", ""), "4");
    EXPECT_EQ(ini.findKey(0, "c"), 1);
    EXPECT_EQ(ini.findKey(2, "a"), -1) << "the section of the repeated header stays empty";
    // An index outside the list of sections gives -1, the same answer as a missing key.
    EXPECT_EQ(ini.findKey(7, "a"), -1);
    EXPECT_EQ(ini.findKey(-1, "a"), -1);
    // Adding a section does not look for an existing name, so a fourth one appears at index 3.
    // Lookup by name still finds section 0.
    EXPECT_EQ(ini.addSection("s"), 3);
    EXPECT_EQ(ini.findSection("s"), 0);
}

TEST_F(IniFileTest, SetValueCreateFlag) {
    IniFile ini = iniWith("[s]\na=1\n");
    ASSERT_TRUE(ini.load());
    // Without the create flag, a missing section and a missing key in an existing section are both
    // refused. With it, the call further down adds section and key together.
    EXPECT_FALSE(ini.setValue("t", "a", "x", false));
    EXPECT_FALSE(ini.setValue("s", "b", "x", false));
    EXPECT_TRUE(ini.setValue("S", "A", "x", false));
    EXPECT_EQ(ini.getString("s", "a", ""), "x");
    EXPECT_TRUE(ini.setValue("t", "b", "y", true));
    EXPECT_EQ(ini.getString("T", "B", ""), "y");
    EXPECT_EQ(ini.findSection("t"), 1);
}

// The integer default is a number no text here contains, so 42 can only come from an absent key.
struct NumberCase {
    const char* value;  // nullptr: key absent
    int expectedInt;    // with default 42
    bool expectedBool;  // with default true
};

TEST_F(IniFileTest, IntegerAndBoolReading) {
    // Reading skips leading blanks, takes an optional sign and stops at the first non-digit: "
    // \t-3x" gives -3, "0x10" gives 0, and "- 5" gives 0 because a blank follows the sign.
    // Wrapping would turn 4294967296, which is 2 to the power 32, into 0 and the flag into false;
    // saturation gives INT_MAX and true.
    const NumberCase cases[] = {
        {nullptr, 42, true},
        {"100", 100, true},
        {"100 ; note", 100, true},
        {"  \t-3x", -3, true},
        {"+7", 7, true},
        {"0", 0, false},
        {"", 0, false},
        {"yes", 0, false},
        {"- 5", 0, false},
        {"0x10", 0, false},
        // Beyond 32 bits the reading saturates instead of wrapping.
        {"99999999999", INT_MAX, true},
        {"-99999999999", INT_MIN, true},
        {"4294967296", INT_MAX, true},
        {"2147483647", INT_MAX, true},
        {"-2147483648", INT_MIN, true},
    };
    for (const auto& c : cases) {
        const std::string content = std::string("[s]\n") + (c.value ? std::string("k=") + c.value + "\n" : "");
        IniFile ini = iniWith(content);
        ASSERT_TRUE(ini.load());
        const std::string label = c.value ? c.value : "(absent)";
        EXPECT_EQ(ini.getInt("s", "k", 42), c.expectedInt) << label;
        EXPECT_EQ(ini.getBool("s", "k", true), c.expectedBool) << label;
    }
    IniFile ini = iniWith("[s]\n");
    ASSERT_TRUE(ini.load());
    // The opposite default shows that an absent key returns what the caller passed and not a fixed
    // true.
    EXPECT_FALSE(ini.getBool("s", "k", false));
    EXPECT_EQ(ini.getInt("s", "k", -9), -9);
}

// The content is a std::string because one text contains a NUL byte and has to be built with its
// explicit length of 9.
struct LoadCase {
    const char* label;
    std::string content;
    bool loaded;
    const char* printed;
};

TEST_F(IniFileTest, LoadResultAndFirstByteTest) {
    // A load succeeds once it has stored a section or a key, even one with an empty name; comments
    // alone fail without a message. The first byte of each line must be printable, and a refused
    // one is printed as a signed number, so the 0xEF of a byte-order mark appears as 239 - 256 =
    // -17. A carriage return is accepted directly before the line feed, but not in front of text.
    const LoadCase cases[] = {
        {"empty file", "", false, ""},
        {"only comments and blank lines", "; a\n\n#b\n\r\n", false, ""},
        {"only malformed headers", "[open\n]x[\n", false, ""},
        {"only a key line", "k=v\n", true, ""},
        {"empty header name", "[]\n", true, ""},
        {"tab at line start", "[s]\n\tk=v\n", false, "Failing on char 9\n"},
        {"byte-order mark", "\xEF\xBB\xBF[s]\nk=v\n", false, "Failing on char -17\n"},
        {"DEL byte", "[s]\n\x7Fk=v\n", false, "Failing on char 127\n"},
        {"NUL byte", std::string("[s]\n\0k=v\n", 9), false, "Failing on char 0\n"},
        {"CR then text", "[s]\n\rk=v\n", false, "Failing on char 13\n"},
        {"tilde is printable", "~=1\n", true, ""},
        {"blank is printable", " k=1\n", true, ""},
    };
    for (const auto& c : cases) {
        IniFile ini = iniWith(c.content);
        std::string printed;
        EXPECT_EQ(loadCapturing(ini, printed), c.loaded) << c.label;
        EXPECT_EQ(printed, c.printed) << c.label;
    }
}

// A failed load keeps what was stored before the bad line.
TEST_F(IniFileTest, FailedLoadKeepsEarlierEntries) {
    // The tab before "b" stops the load, so "c" on the next line is never read and its lookup
    // returns the default.
    IniFile ini = iniWith("[s]\na=1\n\tb=2\nc=3\n");
    std::string printed;
    EXPECT_FALSE(loadCapturing(ini, printed));
    EXPECT_EQ(ini.getString("s", "a", ""), "1");
    EXPECT_EQ(ini.getString("s", "c", "none"), "none");
}

TEST_F(IniFileTest, UnopenablePaths) {
    IniFile missing(m_dir.wideFile("absent.ini"));
    EXPECT_FALSE(missing.load());
    IniFile directory(m_dir.widePath());
    EXPECT_FALSE(directory.load());
    // A NUL unit must not cut the path short and open the file named by its first part.
    writeFile(m_dir.file("a"), "[s]\nk=v\n");
    // The file "a" exists and would load, so a path cut at the NUL would make this load succeed.
    IniFile embeddedNul(m_dir.wideFile("a") + std::u16string(1, u'\0') + u"b");
    EXPECT_FALSE(embeddedNul.load());
}

// Hostile files: none may crash the reader, hang it or keep it reading.
TEST_F(IniFileTest, HostileFiles) {
    {
        std::string garbage(1 << 16, '\0');
        // The fixed seed gives the same bytes on every run. Each byte is taken from bits 16 to 23
        // of the state, because the lowest bits of such a generator repeat after short cycles.
        unsigned state = 12345;
        for (char& c : garbage) {
            state = state * 1103515245u + 12345u;
            c = static_cast<char>(state >> 16);
        }
        IniFile ini = iniWith(garbage);
        std::string printed;
        EXPECT_FALSE(loadCapturing(ini, printed));
        // Only the start of the message is compared, since the number after it depends on the
        // generated bytes.
        EXPECT_EQ(printed.rfind("Failing on char ", 0), 0u) << printed;
    }
    {
        const std::string big(10 * 1024 * 1024, 'x');
        // Three lines of over 10 MiB each: a value, a line without any special byte, and a header
        // that is never closed. The last two are skipped, so "j" still belongs to section "s".
        IniFile ini = iniWith("[s]\nk=" + big + "\n" + big + "\n[" + big + "\n" + "j=1\n");
        ASSERT_TRUE(ini.load());
        EXPECT_EQ(ini.getString("s", "k", "").size(), big.size());
        EXPECT_EQ(ini.getString("s", "j", ""), "1");
    }
    {
        // Many distinct keys: the load must stay linear.
        std::string many = "[s]\n";
        // Searching all earlier keys for each new line would take about 20 billion comparisons for
        // 200000 keys.
        for (int i = 0; i < 200000; ++i) many += "key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
        IniFile ini = iniWith(many);
        ASSERT_TRUE(ini.load());
        EXPECT_EQ(ini.getInt("s", "KEY199999", -1), 199999);
        // All keys are distinct, so the index of a key equals its position in the file.
        EXPECT_EQ(ini.findKey(0, "key199999"), 199999);
    }
    {
        // An endless device that starts with a non-printable byte is refused at once.
        IniFile ini(u"/dev/zero");
        std::string printed;
        EXPECT_FALSE(loadCapturing(ini, printed));
        EXPECT_EQ(printed, "Failing on char 0\n");
    }
}

}  // namespace
