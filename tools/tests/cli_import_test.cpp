// Importing through the command line: duplicates, what cannot be read, keys that keep the
// case of a Message-ID, account names and where the data directory is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "cli_runner.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace clitest;

std::string message(const std::string& id, const std::string& subject, const std::string& body) {
    return "From: Zoe <zoe@example.org>\nSubject: " + subject + "\nMessage-ID: <" + id + ">\n\n" + body + "\n";
}

// The second import of the same messages (here after a first one, and into a fresh data
// directory with a copy of one message) adds nothing twice.
TEST(CliImportTest, ImportingAgainAddsNoDuplicates) {
    testsupport::TempDir tmp;
    std::string data = tmp.file("data");
    ASSERT_EQ(0, cli({"init", data}).status);
    ASSERT_EQ(0, on(data, "import", {"demo", exampleMail()}).status);
    CliRun again = on(data, "import", {"demo", exampleMail()});
    ASSERT_EQ(0, again.status) << again.err;
    EXPECT_EQ(0u, again.out.find("imported 0 of 30 messages")) << again.out;
    EXPECT_NE(std::string::npos, again.out.find("30 already present"));

    // A second account is separate; without --account a search covers both.
    fs::create_directories(tmp.file("copy/cur"));
    std::string oldest = exampleMail() + "/cur/1704705240.M1P1.example:2,S";
    fs::copy_file(oldest, tmp.file("copy/cur/a"));
    ASSERT_EQ(0, on(data, "import", {"second box", tmp.file("copy")}).status);
    EXPECT_EQ("1\n", on(data, "count", {"--account", "second box", "to:team@example.org"}).out);
    EXPECT_EQ("31\n", on(data, "count", {"to:team@example.org"}).out);
    CliRun both = on(data, "search", {"to:team@example.org", "--sort", "date", "--limit", "2", "--output=jsonl"});
    std::vector<std::string> rows = lines(both.out);
    ASSERT_EQ(3u, rows.size()) << both.out;
    // The oldest message, in both accounts.
    EXPECT_EQ(jsonField(rows[0], "id"), jsonField(rows[1], "id"));
    EXPECT_EQ((std::set<std::string>{"demo", "second box"}),
              (std::set<std::string>{jsonField(rows[0], "account"), jsonField(rows[1], "account")}));

    // A copy under another name, and the messages.tsv lost: the engine's index still knows them.
    fs::copy_file(oldest, tmp.file("copy/cur/b"));
    fs::remove(data + "/accounts/demo/messages.tsv");
    CliRun copy = on(data, "import", {"demo", tmp.file("copy")});
    EXPECT_EQ(0u, copy.out.find("imported 0 of 2 messages")) << copy.out << copy.err;

    CliRun all = on(data, "search", {"--account", "demo", "to:team@example.org", "--top", "100", "--output=ids"});
    EXPECT_EQ(30u, lines(all.out).size());
    EXPECT_EQ(30u, asSet(lines(all.out)).size());
    EXPECT_NE(std::string::npos, on(data, "stats").out.find("accounts        2"));
}

// Creates levels nested folders of 200-character names below base, deeper than a path
// can name: the deepest cannot be listed, even by root.
void makeTooDeep(const std::string& base, int levels) {
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    std::string name(200, 'd');
    for (int i = 0; i < levels && fd >= 0; ++i) {
        mkdirat(fd, name.c_str(), 0755);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    if (fd >= 0) close(fd);
}

// Broken messages and folders are listed and never stop the import; a body longer than
// the engine keeps is reported.
TEST(CliImportTest, WhatCannotBeReadIsReportedAndSkipped) {
    testsupport::TempDir tmp;
    std::string data = tmp.file("data");
    ASSERT_EQ(0, cli({"init", data}).status);
    testsupport::writeFile(data + "/conf/quarnix.ini",
                           testsupport::readFile(data + "/conf/quarnix.ini") + "[QUARNIX]\nMaxFieldSize=1\n");
    fs::create_directories(tmp.file("box/cur"));
    testsupport::writeFile(tmp.file("box/cur/1-empty"), "");
    testsupport::writeFile(tmp.file("box/cur/2-junk"), std::string("\x00\x01\x02 no mail here", 16));
    testsupport::writeFile(tmp.file("box/cur/3-good"), message("g1@example.org", "the one good message", "xylophone"));
    testsupport::writeFile(tmp.file("box/cur/4-long"),
                           message("g2@example.org", "long", "xylophone " + std::string(2000, 'x') + " zebra"));
    testsupport::writeFile(tmp.file("archive.mbox"),
                           "From zoe@example.org Mon Jan  1 00:00:00 2024\n" +
                               message("m1@example.org", "in the mbox", "xylophone too") +
                               "\nFrom nobody Mon Jan  1 00:00:00 2024\njust text, no headers\n");
    makeTooDeep(tmp.file("box"), 25);
    CliRun run = on(data, "import", {"z", tmp.file("box"), tmp.file("archive.mbox")});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(0u, run.out.find("imported 3 of 6 messages")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("3 unreadable"));
    EXPECT_NE(std::string::npos, run.err.find("1-empty: the file is empty"));
    EXPECT_NE(std::string::npos, run.err.find("2-junk: "));
    EXPECT_NE(std::string::npos, run.err.find("archive.mbox (message 2): "));
    EXPECT_NE(std::string::npos, run.err.find("unreadable folder, passed over: " + tmp.file("box/ddd"))) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("1 message bodies are longer than MaxFieldSize (1.0 KiB)")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("(first: " + tmp.file("box/cur/4-long") + ")")) << run.err;
    EXPECT_EQ("3\n", on(data, "count", {"body:xylophone"}).out);
    EXPECT_EQ("0\n", on(data, "count", {"body:zebra"}).out);  // past the kept start

    // A message of an mbox is found in it: by show, as a file, and in JSON with its place.
    CliRun raw = on(data, "show", {"--raw", "m1@example.org"});
    EXPECT_EQ(message("m1@example.org", "in the mbox", "xylophone too"), raw.out) << raw.err;
    EXPECT_NE(std::string::npos, on(data, "show", {"<m1@example.org>"}).out.find("(message 1)"));
    EXPECT_EQ(tmp.file("archive.mbox") + "\n", on(data, "search", {"subject:mbox", "--output=files"}).out);
    EXPECT_EQ("1", jsonField(on(data, "search", {"subject:mbox", "--output=jsonl"}).out, "part"));
}

// Message-IDs that differ only in case are different messages, each found by its own ID;
// the keys give the IDs back.
TEST(CliImportTest, MessageIdsKeepTheirCase) {
    testsupport::TempDir tmp;
    std::string data = tmp.file("data");
    ASSERT_EQ(0, cli({"init", data}).status);
    fs::create_directories(tmp.file("box/cur"));
    testsupport::writeFile(tmp.file("box/cur/1"), message("AbC@example.org", "upper", "first"));
    testsupport::writeFile(tmp.file("box/cur/2"), message("abc@example.org", "lower", "second"));
    CliRun run = on(data, "import", {"z", tmp.file("box")});
    EXPECT_EQ(0u, run.out.find("imported 2 of 2 messages")) << run.out << run.err;
    std::vector<std::string> upper = lines(on(data, "search", {"id:<AbC@example.org>", "--output=ids"}).out);
    std::vector<std::string> lower = lines(on(data, "search", {"id:abc@example.org", "--output=ids"}).out);
    ASSERT_EQ(1u, upper.size());
    ASSERT_EQ(1u, lower.size());
    EXPECT_NE(upper[0], lower[0]);
    EXPECT_NE(std::string::npos, on(data, "show", {upper[0]}).out.find("Subject:    upper"));
    EXPECT_NE(std::string::npos, on(data, "show", {"AbC@example.org"}).out.find("Message-ID: <AbC@example.org>"));
}

// A name is checked before anything is written; a name with ".." is an ordinary one.
TEST(CliImportTest, AccountNamesAreCheckedFirst) {
    testsupport::TempDir tmp;
    std::string data = tmp.file("data");
    ASSERT_EQ(0, cli({"init", data}).status);
    CliRun bad = on(data, "import", {"bad\tname", exampleMail()});
    EXPECT_EQ(2, bad.status);
    EXPECT_NE(std::string::npos, bad.err.find("control character")) << bad.err;
    EXPECT_FALSE(fs::exists(data + "/accounts.tsv"));
    ASSERT_EQ(0, on(data, "import", {"a..b", exampleMail()}).status);
    EXPECT_EQ("30\n", on(data, "count", {"--account", "a..b", "*"}).out);
    EXPECT_EQ(0, on(data, "stats").status);
}

// QUARNIX_DATA, then XDG_DATA_HOME, name the data directory; --data wins over both.
TEST(CliImportTest, TheDataDirectoryComesFromTheEnvironment) {
    testsupport::TempDir tmp;
    std::vector<std::string> env = {"QUARNIX_DATA=" + tmp.file("q"), "XDG_DATA_HOME=" + tmp.file("xdg")};
    ASSERT_EQ(0, cli({"init"}, env).status);
    EXPECT_TRUE(fs::exists(tmp.file("q/conf/quarnix.ini")));
    ASSERT_EQ(0, cli({"import", "demo", exampleMail()}, env).status);
    EXPECT_EQ("2\n", cli({"count", "subject:hiking"}, env).out);
    EXPECT_EQ(0, cli({"show", "<20240108.01.alice@example.org>"}, env).status);
    EXPECT_EQ(0, cli({"new"}, env).status);
    EXPECT_EQ(0, cli({"stats"}, env).status);

    std::vector<std::string> xdg = {"QUARNIX_DATA=", "XDG_DATA_HOME=" + tmp.file("xdg")};
    ASSERT_EQ(0, cli({"init"}, xdg).status);
    EXPECT_TRUE(fs::exists(tmp.file("xdg/quarnix/conf/quarnix.ini")));
    EXPECT_EQ(1, cli({"count", "*"}, xdg).status);  // no accounts there
    EXPECT_EQ("30\n", cli({"count", "--data", tmp.file("q"), "*"}, xdg).out);

    // The data directory as the first word, as earlier versions took it.
    CliRun old = cli({"search", tmp.file("q"), "demo", "subject:hiking"});
    EXPECT_EQ(2, old.status);
    EXPECT_NE(std::string::npos, old.err.find("give it as --data DIR")) << old.err;
}

}  // namespace
