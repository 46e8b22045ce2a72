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

}  // namespace
