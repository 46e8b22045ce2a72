/*
 * Checks how FTConfig::init turns a settings file into values, return codes and log lines, and how
 * the configuration paths are built. Each case writes an ini text to the temporary directory, runs
 * init on it and compares the getters. The log fixture then shows whether a refused value left its
 * line or an accepted one left none. An absent key takes the default, while a refused value leaves
 * what the object already held, so it matters whether a test reuses one object or makes a new one
 * for each case.
 */
#include "config/ft_config.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

#include "base/error_codes.h"
#include "config/config_log_fixture.h"
#include "config/config_paths.h"

using testsupport::writeFile;

namespace {

// The one m_config lives for a whole test, so a second initWith sees what the first left behind.
// Tests whose cases must not affect each other create a local FTConfig instead.
class FTConfigTest : public ConfigLogTest {
protected:
    // Writes the settings file and runs init on it.
    int initWith(const std::string& content) {
        // The same file name is used on every call, so a second init reads only the new text.
        writeFile(m_dir.file("quarnix.ini"), content);
        return m_config.init(m_dir.wideFile("quarnix.ini"));
    }

    // Log level and tables are left to the caller because they differ by state: the level is 8 in
    // a new object but 5 after an init whose file names none.
    void expectDefaultsExceptLevelAndTables() const {
        EXPECT_TRUE(m_config.getWait());
        EXPECT_EQ(m_config.getTaskSize(), 50000);
        EXPECT_EQ(m_config.getBackendTaskSize(), 300);
        EXPECT_EQ(m_config.getLogPath(), "");
        // Sizes given in KiB in the file come back in bytes, so this default equals
        // MaxFieldSize=1000. The block size of 32768 is 32 KiB, and the merge and delta sizes are
        // 5120 KiB.
        EXPECT_EQ(m_config.getMaxFieldSize(), 1024000);
        EXPECT_EQ(m_config.getBlockSize(), 32768);
        EXPECT_EQ(m_config.getMaxWriteTaskCount(), 1000);
        EXPECT_EQ(m_config.getMinMergeSize(), 5242880);
        EXPECT_EQ(m_config.getCopyDeltaSize(), 5242880);
        // This size is kept in the unit of the file: DiskFreeSize=500 reads back as 500, without
        // the factor of 1024.
        EXPECT_EQ(m_config.getDiskFreeSize(), 10240);
        EXPECT_EQ(m_config.getQueueMemorySize(), 8192 * 1024);
        EXPECT_EQ(m_config.getThrottle(), FTConfig::Throttle::kIdle);
        EXPECT_TRUE(m_config.getLogConsole());
        EXPECT_EQ(m_config.getTermLayout(), TermLayout::kNgram);
    }

    FTConfig m_config;
};

using Tables = std::list<std::string>;

TEST_F(FTConfigTest, ConstructorDefaults) {
    expectDefaultsExceptLevelAndTables();
    EXPECT_EQ(m_config.getLogLevel(), 8);
    EXPECT_TRUE(m_config.getTables().empty());
}

TEST_F(FTConfigTest, FileWithoutSettingsSectionTakesDefaults) {
    ASSERT_EQ(initWith("[Schema]\nTables=mail\n"), 0);
    expectDefaultsExceptLevelAndTables();
    // The level moves from the constructor's 8 to 5, so init applies its own default even when the
    // whole section is absent.
    EXPECT_EQ(m_config.getLogLevel(), 5);
    EXPECT_EQ(m_config.getTables(), Tables{"mail"});
    // Falling back to a default for an absent key is normal and writes nothing to the log.
    EXPECT_EQ(engineLineCount(), 0u);
}

// One table list and its outcome. The logged text is matched up to the end of the line, so a
// message ending in "tables = " stands for an empty value and nothing else.
struct TablesCase {
    const char* label;
    const char* content;
    int code;
    Tables tables;
    const char* logged;  // level 8 line, or nullptr
};

TEST_F(FTConfigTest, TableList) {
    const TablesCase cases[] = {
        {"separators", "[Schema]\nTables=mail; contact,,notes\n", 0, {"mail", "contact", "notes"}, nullptr},
        {"duplicates stay", "[Schema]\nTables=a,b,a\n", 0, {"a", "b", "a"}, nullptr},
        {"section name folded", "[schema]\ntables=mail\n", 0, {"mail"}, nullptr},
        {"non-ASCII name", "[Schema]\nTables=m\xC3\xA9l\n", 0, {"m\xC3\xA9l"}, nullptr},
        {"empty value", "[Schema]\nTables=\n", kErrNoValidTable, {},
         "FTConfig::init m_tables is zero and tables = "},
        {"no key", "[Schema]\nOther=1\n", kErrNoValidTable, {}, "FTConfig::init m_tables is zero and tables = "},
        {"only separators", "[Schema]\nTables=, ;\n", kErrNoValidTable, {},
         "FTConfig::init m_tables is zero and tables = , ;"},
        {"wrong section", "[QUARNIX]\nTables=mail\n", kErrNoValidTable, {},
         "FTConfig::init m_tables is zero and tables = "},
    };
    for (const auto& c : cases) {
        // A new object is needed for every case, since an empty list keeps earlier tables and
        // would then succeed with the tables of the case before.
        FTConfig config;
        writeFile(m_dir.file("t.ini"), c.content);
        EXPECT_EQ(config.init(m_dir.wideFile("t.ini")), c.code) << c.label;
        EXPECT_EQ(config.getTables(), c.tables) << c.label;
        if (c.logged) {
            EXPECT_TRUE(logHas(kLogError, c.logged)) << c.label << "\n" << log();
        }
    }
}

// A settings file that cannot be loaded changes nothing.
TEST_F(FTConfigTest, UnreadableFileGives101) {
    // Both values differ from the defaults, so a reset would show up as clearly as a wrong read.
    m_config.setTaskSize(7);
    m_config.setTables({"kept"});
    // These fail in two ways: the first two texts yield no section or key at all, while the third
    // starts a line with a tab, which the reader refuses although a valid table list follows.
    const std::string contents[] = {"", "; only a comment\n\n", "\t[Schema]\nTables=mail\n"};
    for (const auto& content : contents) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(initWith(content), kErrReadSettings);
        testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(m_config.init(m_dir.wideFile("absent.ini")), kErrReadSettings);
    EXPECT_EQ(m_config.getTaskSize(), 7);
    EXPECT_EQ(m_config.getTables(), Tables{"kept"});
    // A level still at 8 shows that init stopped before applying even its default of 5.
    EXPECT_EQ(m_config.getLogLevel(), 8);
    EXPECT_TRUE(logHas(kLogError, "FTConfig::init read inifile is error"));
}

// One settings line, the getter that reads it back and the result. For keys in KiB the expected
// value is in bytes, while the warning quotes the number as read, before any multiplication.
struct SizeCase {
    const char* line;
    int (FTConfig::*getter)() const;
    int expected;
    const char* warning;  // level 7 line, or nullptr
};

// KiB values are bounded by the int result: 2097151 * 1024 is 2147482624 and fits, while 2097152 *
// 1024 is 2147483648, one more than an int can hold. A number too long for an int is first read as
// 2147483647 and then refused for the same reason, as with MinMergeSize. DiskFreeSize is not
// multiplied, so that same number is accepted there. Text without digits reads as 0 and is refused
// like a written 0.
TEST_F(FTConfigTest, SizesUnitsAndRefusedValues) {
    const SizeCase cases[] = {
        {"TaskSize=100", &FTConfig::getTaskSize, 100, nullptr},
        {"TaskSize=-5", &FTConfig::getTaskSize, 50000, "FTConfig::init taskSize = -5"},
        // Counts are not multiplied, so large ones are stored as read.
        {"TaskSize=99999999", &FTConfig::getTaskSize, 99999999, nullptr},
        {"BackendTaskSize=1", &FTConfig::getBackendTaskSize, 1, nullptr},
        {"BackendTaskSize=0", &FTConfig::getBackendTaskSize, 300, "FTConfig::init backendTaskSize = 0"},
        {"BacklogTaskSize=5000", &FTConfig::getBacklogTaskSize, 5000, nullptr},
        {"BacklogTaskSize=0", &FTConfig::getBacklogTaskSize, 1200, "FTConfig::init backlogTaskSize = 0"},
        {"IndexThreads=1", &FTConfig::getIndexThreads, 1, nullptr},
        {"IndexThreads=6", &FTConfig::getIndexThreads, 6, nullptr},
        // More would only contend for the one writer.
        {"IndexThreads=99", &FTConfig::getIndexThreads, 16, nullptr},
        {"IndexThreads=0", &FTConfig::getIndexThreads, FTConfig::defaultIndexThreads(), "FTConfig::init indexThreads = 0"},
        {"MaxFieldSize=2", &FTConfig::getMaxFieldSize, 2048, nullptr},
        {"MaxFieldSize=0", &FTConfig::getMaxFieldSize, 1024000, "FTConfig::init maxFieldSize = 0"},
        {"MaxFieldSize=", &FTConfig::getMaxFieldSize, 1024000, "FTConfig::init maxFieldSize = 0"},
        {"MaxFieldSize=2097151", &FTConfig::getMaxFieldSize, 2097151 * 1024, nullptr},
        // One KiB more would wrap to a negative byte count.
        {"MaxFieldSize=2097152", &FTConfig::getMaxFieldSize, 1024000, "FTConfig::init maxFieldSize = 2097152"},
        {"BlockSize=64", &FTConfig::getBlockSize, 65536, nullptr},
        {"BlockSize=abc", &FTConfig::getBlockSize, 32768, "FTConfig::init blockSize = 0"},
        {"BlockSize=4194304", &FTConfig::getBlockSize, 32768, "FTConfig::init blockSize = 4194304"},
        {"MaxWriteTaskCount=5", &FTConfig::getMaxWriteTaskCount, 5, nullptr},
        {"MaxWriteTaskCount=-1", &FTConfig::getMaxWriteTaskCount, 1000, "FTConfig::init maxWriteTaskCount = -1"},
        {"MinMergeSize=1", &FTConfig::getMinMergeSize, 1024, nullptr},
        {"MinMergeSize=0", &FTConfig::getMinMergeSize, 5242880, "FTConfig::init minMergeSize = 0"},
        {"MinMergeSize=99999999999", &FTConfig::getMinMergeSize, 5242880,
         "FTConfig::init minMergeSize = 2147483647"},
        {"CopyDeltaSize=10", &FTConfig::getCopyDeltaSize, 10240, nullptr},
        {"CopyDeltaSize=-7", &FTConfig::getCopyDeltaSize, 5242880, "FTConfig::init copyDeltaSize = -7"},
        {"CopyDeltaSize=3000000", &FTConfig::getCopyDeltaSize, 5242880, "FTConfig::init copyDeltaSize = 3000000"},
        {"DiskFreeSize=500", &FTConfig::getDiskFreeSize, 500, nullptr},
        {"DiskFreeSize=2147483647", &FTConfig::getDiskFreeSize, 2147483647, nullptr},
        {"DiskFreeSize=0", &FTConfig::getDiskFreeSize, 10240, "FTConfig::init diskFreeSize = 0"},
        {"QueueMemorySize=1", &FTConfig::getQueueMemorySize, 1024, nullptr},
        {"QueueMemorySize=2097151", &FTConfig::getQueueMemorySize, 2097151 * 1024, nullptr},
        {"QueueMemorySize=0", &FTConfig::getQueueMemorySize, 8192 * 1024, "FTConfig::init queueMemorySize = 0"},
    };
    for (const auto& c : cases) {
        FTConfig config;
        // The valid table list is needed in every case, because without one init returns
        // kErrNoValidTable instead of 0.
        writeFile(m_dir.file("s.ini"), std::string("[QUARNIX]\n") + c.line + "\n[Schema]\nTables=mail\n");
        // The log grows over all cases of the test, so only the difference tells whether this init
        // wrote a line.
        const size_t linesBefore = engineLineCount();
        EXPECT_EQ(config.init(m_dir.wideFile("s.ini")), 0) << c.line;
        // The inner parentheses are required: a call binds more tightly than the member pointer
        // operator.
        EXPECT_EQ((config.*c.getter)(), c.expected) << c.line;
        if (c.warning) {
            EXPECT_TRUE(logHas(kLogWarning, c.warning)) << c.line << "\n" << log();
        } else {
            EXPECT_EQ(engineLineCount(), linesBefore) << c.line << "\n" << log();
        }
    }
}

struct BoolCase {
    const char* value;  // nullptr: key absent
    bool expected;
};

// Wait and LogConsole are numbers read as flags and always stored.
TEST_F(FTConfigTest, FlagForms) {
    const BoolCase cases[] = {
        {nullptr, true}, {"1", true}, {"2", true}, {"-3", true}, {"0", false}, {"no", false}, {"", false},
    };
    const struct {
        const char* key;
        bool (FTConfig::*getter)() const;
    } flags[] = {{"Wait", &FTConfig::getWait}, {"LogConsole", &FTConfig::getLogConsole}};
    for (const auto& flag : flags) {
        for (const auto& c : cases) {
            FTConfig config;
            // With a null value the key is left out of the file altogether, which is a different
            // case from a key with an empty value.
            const std::string line = c.value ? std::string(flag.key) + "=" + c.value + "\n" : "";
            writeFile(m_dir.file("s.ini"), "[QUARNIX]\n" + line + "[Schema]\nTables=mail\n");
            const size_t linesBefore = engineLineCount();
            EXPECT_EQ(config.init(m_dir.wideFile("s.ini")), 0);
            EXPECT_EQ((config.*flag.getter)(), c.expected) << flag.key << "=" << (c.value ? c.value : "(absent)");
            // Even "no" and the empty value add no line, since flags have no refused values.
            EXPECT_EQ(engineLineCount(), linesBefore);
        }
    }
}

// Throttle takes its names in any case and the numbers it always took; anything else is
// logged once and leaves the value that was there.
TEST_F(FTConfigTest, ThrottleForms) {
    using T = FTConfig::Throttle;
    // Numbers follow the flag rule, non-zero for pause and 0 for off. Names are matched whole, so
    // "idle " with its trailing blank is refused.
    const struct {
        const char* value;  // nullptr: key absent
        T expected;
        size_t lines;
    } cases[] = {
        {nullptr, T::kIdle, 0}, {"idle", T::kIdle, 0}, {"Pause", T::kPause, 0}, {"OFF", T::kOff, 0},
        {"1", T::kPause, 0},    {"-3", T::kPause, 0},  {"0", T::kOff, 0},
        // Refused: the value set before init stays.
        {"", T::kOff, 1},       {"slow", T::kOff, 1},  {"idle ", T::kOff, 1},
    };
    for (const auto& c : cases) {
        FTConfig config;
        // Off differs from the default, so the outcomes can be told apart: an absent key moves the
        // value to idle, a refused one leaves it off. Where off is also the expected reading, the
        // line count shows that the value was accepted.
        config.setThrottle(T::kOff);
        const std::string line = c.value ? std::string("Throttle=") + c.value + "\n" : "";
        writeFile(m_dir.file("s.ini"), "[QUARNIX]\n" + line + "[Schema]\nTables=mail\n");
        const size_t linesBefore = engineLineCount();
        EXPECT_EQ(config.init(m_dir.wideFile("s.ini")), 0);
        EXPECT_EQ(config.getThrottle(), c.expected) << "Throttle=" << (c.value ? c.value : "(absent)");
        EXPECT_EQ(engineLineCount(), linesBefore + c.lines) << "Throttle=" << (c.value ? c.value : "(absent)");
    }
}

// An unknown layout is logged and leaves the one read before.
TEST_F(FTConfigTest, TermLayoutForms) {
    // All cases run on the one m_config, so their order matters: "trigram" is refused while the
    // n-gram layout is in place and must leave it so. The character layout comes last and affects
    // no other case.
    const struct {
        const char* line;
        TermLayout expected;
        size_t logLines;
    } cases[] = {
        {"", TermLayout::kNgram, 0},
        {"TermLayout=ngram\n", TermLayout::kNgram, 0},
        {"TermLayout=NGRAM\n", TermLayout::kNgram, 0},
        {"TermLayout=trigram\n", TermLayout::kNgram, 1},
        {"TermLayout=char\n", TermLayout::kChar, 0},
    };
    for (const auto& c : cases) {
        const size_t linesBefore = engineLineCount();
        ASSERT_EQ(initWith(std::string("[QUARNIX]\n") + c.line + "[Schema]\nTables=mail\n"), 0);
        EXPECT_EQ(m_config.getTermLayout(), c.expected) << c.line;
        EXPECT_EQ(engineLineCount() - linesBefore, c.logLines) << c.line;
    }
}

TEST_F(FTConfigTest, LogPathKeptWhenEmpty) {
    ASSERT_EQ(initWith("[QUARNIX]\nLogPath=/var/log/q \n[Schema]\nTables=mail\n"), 0);
    // The trailing blank is part of the path, because values are not trimmed.
    EXPECT_EQ(m_config.getLogPath(), "/var/log/q ");
    // An empty LogPath does not clear the path from the first init; unInit does.
    ASSERT_EQ(initWith("[QUARNIX]\nLogPath=\n[Schema]\nTables=mail\n"), 0);
    EXPECT_EQ(m_config.getLogPath(), "/var/log/q ");
}

// A second init: defaults for absent keys, earlier values for refused ones, earlier tables
// when "Tables" is empty.
TEST_F(FTConfigTest, SecondInitWithoutUnInit) {
    // Every value here differs from its default, so the second init shows for each key whether it
    // was reset or kept.
    ASSERT_EQ(initWith("[QUARNIX]\nTaskSize=10\nBlockSize=8\nWait=0\nDiskFreeSize=20\nThrottle=0\n"
                       "[Schema]\nTables=mail,contact\n"),
              0);
    // BlockSize=0 and DiskFreeSize=-1 are refused, which leaves 8 KiB, read back as 8192, and 20.
    // TaskSize, Wait and Throttle are absent and return to their defaults. The empty table list
    // gives 0 here, not kErrNoValidTable, because the tables from the first init are still held.
    ASSERT_EQ(initWith("[QUARNIX]\nBlockSize=0\nDiskFreeSize=-1\n[Schema]\nTables=\n"), 0);
    EXPECT_EQ(m_config.getTaskSize(), 50000);
    EXPECT_EQ(m_config.getBlockSize(), 8192);
    EXPECT_EQ(m_config.getDiskFreeSize(), 20);
    EXPECT_TRUE(m_config.getWait());
    EXPECT_EQ(m_config.getThrottle(), FTConfig::Throttle::kIdle);
    EXPECT_EQ(m_config.getTables(), (Tables{"mail", "contact"}));
    // A list with valid names replaces the earlier tables; it does not add to them.
    ASSERT_EQ(initWith("[Schema]\nTables=notes\n"), 0);
    EXPECT_EQ(m_config.getTables(), Tables{"notes"});
}

TEST_F(FTConfigTest, UnInitRestoresDefaults) {
    ASSERT_EQ(initWith("[QUARNIX]\nTaskSize=10\nMaxFieldSize=1\nMinMergeSize=1\nCopyDeltaSize=1\n"
                       "BackendTaskSize=2\nMaxWriteTaskCount=3\nDiskFreeSize=4\nWait=0\nLogPath=/x\n"
                       "Throttle=0\nLogConsole=0\n[Schema]\nTables=mail\n"),
              0);
    // A value changed through a setter after init must be undone by unInit as well.
    m_config.setBlockSize(1);
    EXPECT_EQ(m_config.unInit(), 0);
    expectDefaultsExceptLevelAndTables();
    // The init above had lowered the level to 5, so 8 shows a return to the constructor's state,
    // not to the defaults of init.
    EXPECT_EQ(m_config.getLogLevel(), 8);
    EXPECT_TRUE(m_config.getTables().empty());
}

// One trailing slash or backslash of the data path is dropped before "/conf" is appended. An empty
// data path therefore gives a path that starts at the root.
TEST(ConfigPathsTest, SettingsAndSchemaPaths) {
    const struct {
        std::u16string dataPath;
        std::u16string settings;
    } cases[] = {
        {u"/data", u"/data/conf/quarnix.ini"},
        {u"/data/", u"/data/conf/quarnix.ini"},
        {u"/data\\", u"/data/conf/quarnix.ini"},
        {u"/data//", u"/data//conf/quarnix.ini"},  // only one separator is dropped
        {u"", u"/conf/quarnix.ini"},
    };
    for (const auto& c : cases) EXPECT_EQ(settingsFilePath(c.dataPath), c.settings);
    EXPECT_EQ(confFolderPath(u"/d/"), u"/d/conf");
    // The table name arrives as UTF-8 and the path is UTF-16, so the two bytes C3 A9 must become
    // the single unit U+00E9.
    EXPECT_EQ(schemaFilePath(u"/d/conf", "m\xC3\xA9l"), u"/d/conf/m\u00e9l.ini");
}

}  // namespace
