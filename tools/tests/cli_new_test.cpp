// Following a Maildir that changes (quarnix new) and building an index again (reindex).
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_runner.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace clitest;

class MaildirChangesTest : public ::testing::Test {
protected:
    void SetUp() override {
        data = tmp.file("data");
        box = tmp.file("box");
        ASSERT_EQ(0, cli({"init", data}).status);
        fs::copy(exampleMail(), box, fs::copy_options::recursive);
        CliRun import = on(data, "import", {"demo", box});
        ASSERT_EQ(0, import.status) << import.err;
    }
    std::string count(const std::string& query) { return on(data, "count", {query}).out; }

    testsupport::TempDir tmp;
    std::string data, box;
};

TEST_F(MaildirChangesTest, NothingChangedReadsNothing) {
    CliRun run = on(data, "new");
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("account 'demo': 0 added, 0 removed, 0 renamed, 30 files unchanged\n", run.out);
    // No engine was started for it: the task log did not move.
    std::string log = testsupport::readFile(data + "/record.dat");
    EXPECT_EQ(0, on(data, "new", {"demo"}).status);
    EXPECT_EQ(log, testsupport::readFile(data + "/record.dat"));
}

// A delivery, a deletion and a flag change (a rename in cur/) at once; then the same again.
TEST_F(MaildirChangesTest, FollowsAddedDeletedAndRenamedFiles) {
    testsupport::writeFile(box + "/new/1800000000.M99P1.example",
                           "From: Zoe <zoe@example.org>\nSubject: late arrival\nMessage-ID: <late@example.org>\n"
                           "Date: Mon, 1 Jul 2024 10:00:00 +0000\n\nquokka\n");
    std::string hiking = box + "/cur/1704705240.M1P1.example:2,S";   // 01.alice
    std::string lunch = box + "/cur/1710928800.M17P1.example:2,S";   // 17.alice
    ASSERT_TRUE(fs::exists(hiking) && fs::exists(lunch));
    fs::remove(hiking);
    fs::rename(lunch, box + "/cur/1710928800.M17P1.example:2,RS");

    CliRun run = on(data, "new");
    ASSERT_EQ(0, run.status) << run.err;
    std::vector<std::string> out = lines(run.out);
    ASSERT_EQ(4u, out.size()) << run.out;
    EXPECT_EQ("account 'demo': 1 added, 1 removed, 1 renamed, 28 files unchanged", out[0]);
    EXPECT_EQ("  added    " + box + "/new/1800000000.M99P1.example", out[1]);
    EXPECT_EQ("  removed  20240108=2e01=2ealice@example=2eorg  (was " + hiking + ")", out[2]);
    EXPECT_EQ("  renamed  " + lunch + " -> " + box + "/cur/1710928800.M17P1.example:2,RS", out[3]);

    EXPECT_EQ("1\n", count("quokka"));
    EXPECT_EQ("1\n", count("subject:hiking"));  // only the reply is left
    EXPECT_EQ("30\n", count("*"));
    CliRun shown = on(data, "show", {"<20240320.17.alice@example.org>"});
    EXPECT_NE(std::string::npos, shown.out.find("File:       " + box + "/cur/1710928800.M17P1.example:2,RS"))
        << shown.out << shown.err;
    EXPECT_EQ("account 'demo': 0 added, 0 removed, 0 renamed, 30 files unchanged\n", on(data, "new").out);

    // A second copy of a message that stays is no removal when one copy goes.
    fs::copy_file(box + "/cur/1710928800.M17P1.example:2,RS", box + "/cur/copy");
    EXPECT_EQ(0, on(data, "new").status);
    fs::remove(box + "/cur/1710928800.M17P1.example:2,RS");
    CliRun copyLeft = on(data, "new");
    EXPECT_EQ("account 'demo': 0 added, 0 removed, 0 renamed, 30 files unchanged\n", copyLeft.out);
    EXPECT_EQ("30\n", count("*"));
}

// A source that is gone whole (an unmounted disk, say) empties nothing.
TEST_F(MaildirChangesTest, AVanishedSourceRemovesNothing) {
    fs::rename(box, tmp.file("elsewhere"));
    CliRun run = on(data, "new");
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.err.find("cannot read " + box)) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("was left as it is")) << run.err;
    EXPECT_EQ("30\n", count("*"));
}

// After the index is thrown away, reindex builds it again from the recorded sources.
TEST_F(MaildirChangesTest, ReindexBuildsTheAccountAgain) {
    fs::remove(box + "/cur/1704705240.M1P1.example:2,S");
    CliRun run = on(data, "reindex", {"demo"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(0u, run.out.find("reindexed account 'demo': 29 messages from 1 sources")) << run.out;
    EXPECT_EQ("29\n", count("*"));
    EXPECT_EQ("0\n", count("id:<20240108.01.alice@example.org>"));
    EXPECT_EQ(2, on(data, "reindex").status);
    EXPECT_EQ(1, on(data, "reindex", {"nosuch"}).status);
}

// A damaged index is named with its account and the way back, which rebuilds it.
// (Slow: the engine tries a while to open the damaged index at start-up.)
TEST_F(MaildirChangesTest, ADamagedIndexIsRebuiltByReindex) {
    testsupport::writeFile(data + "/accounts/demo/index/postlist.glass", std::string(100000, '\x5a'));
    CliRun damaged = on(data, "count", {"*"});
    EXPECT_EQ(1, damaged.status);
    EXPECT_NE(std::string::npos, damaged.err.find("'quarnix reindex demo' builds it again")) << damaged.err;
    CliRun run = on(data, "reindex", {"demo"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("30\n", count("*"));
}

// A mailbox larger than the first posting chunk of the search library, after one message
// is deleted: every message, a lone exclusion and the statistics still answer (the library
// throws for such lists when nothing weighs them; the engine must never ask it so).
TEST(LargeMaildirTest, EveryQueryAnswersAfterOneDeletion) {
    testsupport::TempDir tmp;
    const std::string data = tmp.file("data"), box = tmp.file("box");
    ASSERT_EQ(0, cli({"init", data}).status);
    for (const char* sub : {"/cur", "/new", "/tmp"}) fs::create_directories(box + sub);
    const int messages = 1200;
    for (int i = 0; i < messages; ++i) {
        const std::string n = std::to_string(i);
        testsupport::writeFile(box + "/cur/17000" + n + ".M" + n + "P1.host:2,S",
                               "From: Sender " + n + " <s" + n + "@example.org>\nTo: list@example.org\nSubject: note " +
                                   n + (i % 3 == 0 ? " kernel" : "") + "\nMessage-ID: <" + n +
                                   "@example.org>\nDate: Mon, 1 Jul 2024 10:00:00 +0000\n\nbody " + n + "\n");
    }
    CliRun import = on(data, "import", {"big", box});
    ASSERT_EQ(0, import.status) << import.err;
    fs::remove(box + "/cur/170005.M5P1.host:2,S");
    CliRun changed = on(data, "new");
    ASSERT_EQ(0, changed.status) << changed.err;
    ASSERT_NE(std::string::npos, changed.out.find("1 removed")) << changed.out;

    CliRun all = on(data, "count", {"*"});
    EXPECT_EQ(std::to_string(messages - 1) + "\n", all.out) << all.err;
    CliRun without = on(data, "count", {"--", "-kernel"});
    EXPECT_EQ(std::to_string(messages - 1 - messages / 3) + "\n", without.out) << without.err;
    CliRun listed = on(data, "search", {"*", "--limit", "2000", "--output=ids"});
    EXPECT_EQ(static_cast<size_t>(messages - 1), lines(listed.out).size()) << listed.err;
    CliRun stats = on(data, "stats");
    EXPECT_EQ(0, stats.status) << stats.out << stats.err;
}

// After an interrupted run the index is short by the writes still queued in the task log:
// stats says so, and that 'quarnix new' applies them, instead of suspecting damage.
TEST_F(MaildirChangesTest, StatsNamesQueuedWritesAsTheCauseOfAShortIndex) {
    const std::string log = data + "/record.dat", index = data + "/accounts/demo/index";
    const std::string before = testsupport::readFile(log);
    fs::copy(index, tmp.file("index-before"), fs::copy_options::recursive);
    for (const char* name : {"a", "b"})
        testsupport::writeFile(box + "/new/1800000000." + name,
                               std::string("From: z@example.org\nSubject: queued ") + name + "\nMessage-ID: <q" + name +
                                   "@example.org>\n\nbody\n");
    ASSERT_EQ(0, on(data, "new").status);
    // As if the run had stopped before the worker took its two inserts: the index of before,
    // and a header whose queued region starts where the log ended before.
    fs::remove_all(index);
    fs::copy(tmp.file("index-before"), index, fs::copy_options::recursive);
    std::string after = testsupport::readFile(log);
    ASSERT_EQ(0, after.compare(0, 4, before, 0, 4));
    for (int field : {2, 3, 4}) after.replace(static_cast<size_t>(4 * field), 4, before.substr(4, 4));
    testsupport::writeFile(log, after);

    CliRun stats = on(data, "stats");
    EXPECT_NE(std::string::npos, stats.out.find("queued        2 tasks")) << stats.out;
    EXPECT_NE(std::string::npos, stats.out.find("2 queued writes are waiting in the task log; 'quarnix new' applies them"))
        << stats.out;
    EXPECT_EQ(std::string::npos, stats.out.find("reindex")) << stats.out;
}

}  // namespace
