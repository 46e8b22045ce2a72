// Searches while another engine owns the data directory (an import, new, or a host).
#include <gtest/gtest.h>

#include <chrono>
#include <list>

#include "cli_runner.h"
#include "quarnix.h"
#include "support/test_support.h"

namespace {

using namespace clitest;
using testsupport::u16;

TEST(CliReaderTest, SearchCountShowAndStatsWorkBesideTheOwner) {
    testsupport::TempDir tmp;
    std::string data = tmp.file("data");
    ASSERT_EQ(0, cli({"init", data}).status);
    ASSERT_EQ(0, on(data, "import", {"demo", exampleMail()}).status);

    // This process owns DATA now, as an import that is still running would.
    QuarnIndex owner(std::list<QuarnAccount>{QuarnAccount(u"demo", u16(data + "/accounts/demo"))});
    ASSERT_EQ(0, owner.init(u16(data), 0));
    ASSERT_TRUE(testsupport::waitUntil([&] { return owner.isReady(); }, std::chrono::seconds(30)));
    QuarnDocument doc;
    doc.addField(u"id", u"live1");
    doc.addField(u"subject", u"written while searching");
    ASSERT_EQ(0, owner.insert(u"demo", u"mail", doc));
    ASSERT_TRUE(owner.waitUntilApplied(30000));

    EXPECT_EQ("31\n", on(data, "count", {"*"}).out);
    CliRun search = on(data, "search", {"subject:written", "--output=ids"});
    EXPECT_EQ(0, search.status) << search.err;
    EXPECT_EQ("live1\n", search.out);
    EXPECT_EQ(0, on(data, "show", {"<20240108.01.alice@example.org>"}).status);
    CliRun stats = on(data, "stats");
    EXPECT_EQ(0, stats.status) << stats.err;
    EXPECT_NE(std::string::npos, stats.out.find("accounts        1")) << stats.out;

    // Writing needs DATA for itself.
    CliRun import = on(data, "import", {"demo", exampleMail()});
    EXPECT_EQ(1, import.status);
    EXPECT_NE(std::string::npos, import.err.find("another quarnix process is using DATA")) << import.err;
    owner.unInit();
}

}  // namespace
