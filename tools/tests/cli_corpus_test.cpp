// The shared corpus: real mail in many charsets, with duplicate deliveries and files
// that are no mail. Every message is accounted for, a second import adds nothing, and
// "new" on the unchanged corpus reads nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli_runner.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace clitest;

TEST(CliCorpusTest, ImportsTheSharedCorpus) {
    const std::string corpus = QUARNIX_CORPUS_DIR;
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "the shared corpus is not present at " << corpus;
    testsupport::TempDir tmp;
    std::string data = tmp.file("data");
    ASSERT_EQ(0, cli({"init", data}).status);
    CliRun first = on(data, "import", {"corpus", corpus});
    ASSERT_EQ(0, first.status) << first.err;
    unsigned long long imported = 0, seen = 0, present = 0, unreadable = 0;
    ASSERT_EQ(4, std::sscanf(first.out.c_str(),
                             "imported %llu of %llu messages into account 'corpus' in %*f s (%*f msg/s); "
                             "%llu already present, %llu unreadable",
                             &imported, &seen, &present, &unreadable))
        << first.out;
    EXPECT_EQ(seen, imported + present + unreadable);
    EXPECT_GT(imported, 1000u);
    EXPECT_GT(present, 0u);  // the corpus holds the same messages delivered twice
    // A bulk import compacts the account's index; the searches below read the result.
    EXPECT_NE(std::string::npos, first.out.find("compacted the account's index in ")) << first.out;

    CliRun again = on(data, "import", {"corpus", corpus});
    EXPECT_EQ(0u, again.out.find("imported 0 of " + std::to_string(seen) + " messages")) << again.out;
    EXPECT_EQ(std::string::npos, again.out.find("compacted")) << again.out;
    CliRun unchanged = on(data, "new");
    EXPECT_EQ(0u, unchanged.out.find("account 'corpus': 0 added, 0 removed, 0 renamed")) << unchanged.out
                                                                                          << unchanged.err;

    CliRun stats = on(data, "stats");
    bool row = false;
    for (const auto& line : lines(stats.out)) {
        std::istringstream cols(line);
        std::string name;
        unsigned long long messages = 0, recorded = 0;
        cols >> name >> messages >> recorded;
        if (name == "corpus") row = messages == imported && recorded == imported;
    }
    EXPECT_TRUE(row) << stats.out;

    for (const char* query : {"subject:patch", "body:的", "body:(и OR в)", "from:\".org\""}) {
        CliRun run = on(data, "search", {query, "--output=jsonl", "--top", "5"});
        EXPECT_EQ(0, run.status) << query << run.err;
        EXPECT_EQ(6u, lines(run.out).size()) << query;
    }
    EXPECT_EQ(std::to_string(imported) + "\n", on(data, "count", {"*"}).out);
    CliRun ranged = on(data, "count", {"date:2021-10"});
    EXPECT_GT(std::stoul(ranged.out), 300u) << ranged.err;
}

}  // namespace
