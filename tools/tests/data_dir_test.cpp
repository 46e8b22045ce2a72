#include <gtest/gtest.h>

#include <filesystem>

#include "cli/data_dir.h"
#include "support/test_support.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;

TEST(DataDirTest, InitWritesSettingsAndSchemasOnceAndKeepsEdits) {
    testsupport::TempDir tmp;
    cli::DataDir dir = cli::DataDir::at(tmp.file("data/"));
    EXPECT_EQ(tmp.file("data"), dir.root);
    std::vector<std::string> created, kept;
    std::string error;
    ASSERT_TRUE(cli::initDataDir(dir, created, kept, error)) << error;
    EXPECT_EQ(3u, created.size());
    std::string settings = readFile(dir.settingsFile());
    for (const char* line : {"[QUARNIX]\n", "Throttle=0\n", "LogConsole=0\n", "[Schema]\n", "Tables=mail,contact\n"})
        EXPECT_NE(std::string::npos, settings.find(line)) << line;

    writeFile(dir.schemaFile("mail"), "[Table]\nName=mail\nField=id\nReturn=id\n");
    created.clear();
    ASSERT_TRUE(cli::initDataDir(dir, created, kept, error));
    EXPECT_TRUE(created.empty());
    EXPECT_EQ(3u, kept.size());
    EXPECT_EQ("[Table]\nName=mail\nField=id\nReturn=id\n", readFile(dir.schemaFile("mail")));
}

// What search learns from the schema that init writes: fields, roles and defaults.
TEST(DataDirTest, ReadsTheRolesOfTheWrittenSchemas) {
    testsupport::TempDir tmp;
    cli::DataDir dir = cli::DataDir::at(tmp.path());
    std::vector<std::string> created, kept;
    std::string error;
    ASSERT_TRUE(cli::initDataDir(dir, created, kept, error));
    std::vector<std::string> tables;
    ASSERT_TRUE(cli::loadTableNames(dir, tables, error)) << error;
    EXPECT_EQ((std::vector<std::string>{"mail", "contact"}), tables);

    cli::TableInfo mail;
    ASSERT_TRUE(cli::loadTableInfo(dir, "mail", mail, error)) << error;
    EXPECT_EQ("mail", mail.name);
    EXPECT_EQ((std::vector<std::string>{"id", "subject", "from", "to", "date", "body"}), mail.fields);
    EXPECT_EQ("id", mail.primaryKey);
    EXPECT_EQ("id", mail.returnField);
    EXPECT_EQ((std::set<std::string>{"subject", "from", "to", "body"}), mail.segment);
    EXPECT_EQ(0u, mail.segment.count("id"));  // the key is exact
    EXPECT_EQ((std::set<std::string>{"date"}), mail.sort);
    EXPECT_EQ((std::set<std::string>{"date"}), mail.range);
    // The engine refuses a table in which one field name begins another.
    for (const auto& a : mail.fields) {
        for (const auto& b : mail.fields) {
            if (a != b) {
                EXPECT_NE(0u, b.find(a)) << a << " begins " << b;
            }
        }
    }

    cli::TableInfo contact;
    ASSERT_TRUE(cli::loadTableInfo(dir, "contact", contact, error)) << error;
    EXPECT_EQ("id", contact.primaryKey);
    EXPECT_FALSE(cli::loadTableInfo(dir, "nosuch", contact, error));
}

// The settings as the engine reads them: its reader, its name lists, its limits. Each
// case is one the command line once read otherwise than the engine.
TEST(DataDirTest, SettingsReadAsTheEngineReadsThem) {
    testsupport::TempDir tmp;
    cli::DataDir dir = cli::DataDir::at(tmp.path());
    std::vector<std::string> created, kept;
    std::string error;
    ASSERT_TRUE(cli::initDataDir(dir, created, kept, error)) << error;
    const struct {
        const char* settings;
        long maxFieldBytes;
        std::vector<std::string> tables;
    } cases[] = {
        {"[QUARNIX]\n[Schema]\nTables=mail,contact\n", 1000 * 1024, {"mail", "contact"}},
        // A number followed by other text counts by its digits.
        {"[quarnix]\nMaxFieldSize=2048kib\n[schema]\nTables=mail\n", 2048 * 1024, {"mail"}},
        // Up to the largest size whose bytes fit 32 bits, beyond the old 1 GiB cap.
        {"[QUARNIX]\nMaxFieldSize=1500000\n[Schema]\nTables=mail\n", 1500000L * 1024, {"mail"}},
        {"[QUARNIX]\nMaxFieldSize=0\n[Schema]\nTables=mail\n", 1000 * 1024, {"mail"}},
        {"[QUARNIX]\nMaxFieldSize=2097152\n[Schema]\nTables=mail\n", 1000 * 1024, {"mail"}},
        // A key given twice: the later value holds.
        {"[Schema]\nTables=mail\nTables=contact\n", 1000 * 1024, {"contact"}},
        // A section given twice is one section.
        {"[Schema]\nTables=mail\n[QUARNIX]\nWait=1\n[Schema]\nTables=contact\n", 1000 * 1024, {"contact"}},
        // A comment sign before the '=' makes the line a comment.
        {"[Schema]\nTables=mail\nx;Tables=contact\n", 1000 * 1024, {"mail"}},
    };
    for (const auto& c : cases) {
        writeFile(dir.settingsFile(), c.settings);
        std::vector<std::string> tables;
        EXPECT_TRUE(cli::loadTableNames(dir, tables, error)) << c.settings << error;
        EXPECT_EQ(c.tables, tables) << c.settings;
        EXPECT_EQ(c.maxFieldBytes, cli::maxFieldBytes(dir)) << c.settings;
    }
    // The engine refuses a file with a line that starts outside printable ASCII.
    writeFile(dir.settingsFile(), "[Schema]\n\tTables=mail\n");
    std::vector<std::string> tables;
    EXPECT_FALSE(cli::loadTableNames(dir, tables, error));
    EXPECT_NE(std::string::npos, error.find("printable ASCII")) << error;
    writeFile(dir.settingsFile(), "");
    EXPECT_FALSE(cli::loadTableNames(dir, tables, error));
}

// Directory names come only from safe characters, so no account name can reach outside
// DATA/accounts, and two names never share a directory.
TEST(DataDirTest, AccountDirectoriesAreSafeAndDistinct) {
    std::vector<cli::Account> none;
    EXPECT_EQ("work", cli::accountDirName("work", none));
    EXPECT_EQ("alice@example.org", cli::accountDirName("alice@example.org", none));
    for (const char* name : {"../../etc", "a/b", "..", ".hidden", "work mail", "Büro", "x\\y", "*", "a..b"}) {
        std::string d = cli::accountDirName(name, none);
        EXPECT_EQ(std::string::npos, d.find('/')) << name;
        EXPECT_EQ(std::string::npos, d.find("..")) << name;
        EXPECT_NE('.', d[0]) << name;
        EXPECT_NE(std::string::npos, d.find('-')) << name;  // changed names carry a hash
    }
    EXPECT_NE(cli::accountDirName("work mail", none), cli::accountDirName("work_mail", none));
    std::vector<cli::Account> taken = {{"other", "accounts/work"}};
    EXPECT_NE("work", cli::accountDirName("work", taken));
}

TEST(DataDirTest, DataPathComesFromTheOptionThenTheEnvironment) {
    EXPECT_EQ("/opt", cli::chooseDataPath("/opt", "/q", "/x", "/h"));
    EXPECT_EQ("/q", cli::chooseDataPath("", "/q", "/x", "/h"));
    EXPECT_EQ("/x/quarnix", cli::chooseDataPath("", "", "/x", "/h"));
    EXPECT_EQ("/h/.local/share/quarnix", cli::chooseDataPath("", nullptr, nullptr, "/h"));
    EXPECT_EQ("", cli::chooseDataPath("", nullptr, nullptr, nullptr));
}

TEST(DataDirTest, AccountsFileRoundTripsAndRefusesForeignPaths) {
    testsupport::TempDir tmp;
    cli::DataDir dir = cli::DataDir::at(tmp.path());
    std::string error;
    std::vector<cli::Account> accounts;
    ASSERT_TRUE(cli::loadAccounts(dir, accounts, error));
    EXPECT_TRUE(accounts.empty());
    ASSERT_TRUE(cli::appendAccount(dir, {"Büro Mail", "accounts/B_ro_Mail-1234abcd"}, error));
    ASSERT_TRUE(cli::appendAccount(dir, {"work", "accounts/work"}, error));
    ASSERT_TRUE(cli::loadAccounts(dir, accounts, error)) << error;
    ASSERT_EQ(2u, accounts.size());
    EXPECT_EQ("Büro Mail", accounts[0].name);
    EXPECT_EQ(tmp.path() + "/accounts/work", cli::accountPath(dir, *cli::findAccount(accounts, "work")));

    for (const char* line : {"evil\t../../etc\n", "evil\t/etc\n", "evil\taccounts/../x\n", "evil\taccounts/a/b\n",
                             "evil\taccounts/..\n", "evil\taccounts/\n"}) {
        writeFile(dir.accountsFile(), line);
        EXPECT_FALSE(cli::loadAccounts(dir, accounts, error)) << line;
    }
    // What an earlier version wrote for the name "a..b" is one directory below DATA/accounts.
    writeFile(dir.accountsFile(), "a..b\taccounts/a..b\n");
    EXPECT_TRUE(cli::loadAccounts(dir, accounts, error)) << error;
    std::string why;
    EXPECT_FALSE(cli::validAccountName("", why));
    EXPECT_FALSE(cli::validAccountName("tab\there", why));
    EXPECT_FALSE(cli::validAccountName("line\nbreak", why));
    EXPECT_FALSE(cli::validAccountName("\xff", why));
    EXPECT_FALSE(cli::validAccountName(" padded", why));
    EXPECT_TRUE(cli::validAccountName("Alice's mail 📬", why));
}

}  // namespace
