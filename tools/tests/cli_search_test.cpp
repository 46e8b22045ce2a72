// The search side of the command line over the example mailbox: each form of the query
// language, dates, ids, sorting, the outputs, paging, count, show and stats.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli_runner.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace clitest;

class ExampleMailboxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_data = new testsupport::TempDir();
        CliRun init = cli({"init", data()});
        ASSERT_EQ(0, init.status) << init.err;
        s_import = new CliRun(on(data(), "import", {"demo", exampleMail()}));
    }
    static void TearDownTestSuite() {
        delete s_import;
        delete s_data;
    }
    static std::string data() { return s_data->file("data"); }

    static CliRun search(std::vector<std::string> args) {
        args.push_back("--output=jsonl");
        return on(data(), "search", args);
    }
    static std::set<std::string> found(const std::string& query) {
        CliRun run = search({query, "--limit", "100"});
        EXPECT_EQ(0, run.status) << query << ": " << run.err;
        return asSet(hitNames(run.out));
    }

    static testsupport::TempDir* s_data;
    static CliRun* s_import;
};

testsupport::TempDir* ExampleMailboxTest::s_data = nullptr;
CliRun* ExampleMailboxTest::s_import = nullptr;

TEST_F(ExampleMailboxTest, ImportSummarisesOnOneLine) {
    ASSERT_EQ(0, s_import->status) << s_import->err;
    EXPECT_EQ(0u, s_import->out.find("imported 30 of 30 messages into account 'demo'")) << s_import->out;
    EXPECT_NE(std::string::npos, s_import->out.find("0 already present, 0 unreadable"));
    EXPECT_EQ(1u, lines(s_import->out).size());
    EXPECT_EQ("", s_import->err);  // no progress bar: standard error is no terminal here
}

struct QueryCase {
    const char* query;
    std::set<std::string> hits;
};

// Each form of the query language, and each encoding of the example mailbox, finds
// exactly the messages that hold the words.
TEST_F(ExampleMailboxTest, EachQueryFormFindsItsMessages) {
    const QueryCase cases[] = {
        {"subject:hiking", {"01.alice", "02.bob"}},
        {"subject:trip OR subject:lunch", {"01.alice", "02.bob", "17.alice", "18.bob", "27.carol", "28.dieter"}},
        {"subject:trip body:lake", {"01.alice", "27.carol"}},
        {"subject:trip AND body:lake", {"01.alice", "27.carol"}},
        {"(subject:trip OR subject:lunch) AND from:bob", {"02.bob", "18.bob"}},
        {"body:(Wanderung OR randonnée)", {"03.dieter", "04.elodie"}},
        {"body:(tarte pommes)", {"04.elodie", "21.elodie"}},
        {"hello", {"08.carol"}},
        {"徒步", {"05.wang"}},
        {"поход", {"07.olga"}},
        {"from:elodie@example.com", {"04.elodie", "13.elodie", "21.elodie"}},
        {"from:王小明", {"05.wang", "14.wang", "23.wang"}},
        {"id:20240108=2e01=2ealice@example=2eorg", {"01.alice"}},
        {"subject:expense", {"hashed"}},          // no Message-ID
        {"subject:randonnée", {"04.elodie"}},     // RFC 2047, ISO-8859-1
        {"subject:ハイキング", {"06.sato"}},      // RFC 2047, ISO-2022-JP
        {"body:ravie", {"04.elodie"}},            // quoted-printable, ISO-8859-1
        {"body:相机", {"05.wang"}},               // base64, GB2312
        {"body:山小屋", {"06.sato"}},             // ISO-2022-JP
        {"body:пирога", {"24.olga"}},             // base64, KOI8-R
        {"body:newsletter", {"09.alice"}},        // HTML only
        {"body:noodle", {"17.alice", "18.bob"}},  // plain part of an alternative, and a reply
        {"body:120000", {}},                      // inside the attachment: not indexed
        {"subject:会议", {"14.wang"}},
        {"subject:nothing-like-this", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.hits, found(c.query)) << c.query;
    EXPECT_EQ(30u, found("to:team@example.org").size());
}

// What people who come from other mail indexers type finds what they mean.
TEST_F(ExampleMailboxTest, HabitsFromOtherMailSearchesGiveTheRightAnswers) {
    const std::set<std::string> tripOrLunch = {"01.alice", "02.bob", "17.alice", "18.bob", "27.carol", "28.dieter"};
    const std::set<std::string> february = {"08.carol", "11.carol", "12.dieter", "13.elodie",
                                            "14.wang",  "15.sato",  "16.olga"};
    const QueryCase cases[] = {
        // Operators in any case.
        {"subject:trip or subject:lunch", tripOrLunch},
        {"subject:trip Or subject:lunch", tripOrLunch},
        {"subject:trip and body:lake", {"01.alice", "27.carol"}},
        // A trailing '*' is the word itself, which already matches inside longer words.
        {"subject:hik*", {"01.alice", "02.bob", "25.bob"}},
        {"subject:hik", {"01.alice", "02.bob", "25.bob"}},
        // Dates in the query, with one-digit months, whole months and open ends.
        {"date:2024-02", february},
        {"date:2024-2..2024-2", february},
        {"date:2024-02-01..2024-02-29", february},
        {"date:2024-06..", {"30.bob"}},
        {"from:alice date:2024-03..2024-04", {"09.alice", "17.alice", "26.alice"}},
        {"date:2024-06-01 and subject:nothing-like-this", {}},
        // The example mail is from 2024: more than a year ago, and nothing since.
        {"date:1y..", {}},
        {"date:yesterday..", {}},
        // Exclusion, in each way of writing it.
        {"subject:trip -body:lake", {"02.bob", "28.dieter"}},
        {"subject:trip NOT body:lake", {"02.bob", "28.dieter"}},
        {"subject:trip and not body:lake", {"02.bob", "28.dieter"}},
        {"subject:trip -(body:lake OR from:dieter)", {"02.bob"}},
        // Exclusions alone take from the range, or from every message.
        {"date:2024-03 -from:alice", {"10.bob", "18.bob", "19.carol"}},
        {"-to:team@example.org", {}},
        // A phrase: the words next to each other, in order, across a line end; the
        // first may end a longer word, the last begin one.
        {"body:\"trail map\"", {"25.bob"}},
        {"body:\"map trail\"", {}},
        {"body:(lake trail)", {"01.alice", "25.bob"}},
        {"body:\"lake trail\"", {}},
        {"body:\"mill car\"", {"25.bob"}},
        {"body:\"ridge tra\"", {"01.alice"}},
        {"body:\"first draft\"", {"08.carol"}},
        // The real Message-ID, with or without <>, finds the message.
        {"id:<20240108.01.alice@example.org>", {"01.alice"}},
        {"id:20240108.01.alice@example.org", {"01.alice"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.hits, found(c.query)) << c.query;
    EXPECT_EQ(30u, found("*").size());
    EXPECT_EQ(26u, found("NOT subject:trip").size());
    EXPECT_EQ(30u, found("date:..1y").size());
    EXPECT_EQ(30u, found("date:2024").size());
    CliRun january = search({"", "--range", "date:2024-1..2024-1"});
    EXPECT_EQ((std::set<std::string>{"01.alice", "02.bob", "03.dieter", "04.elodie", "05.wang", "06.sato", "07.olga"}),
              asSet(hitNames(january.out)));
}

TEST_F(ExampleMailboxTest, SortsAndReversesByDate) {
    EXPECT_EQ((std::vector<std::string>{"01.alice", "02.bob", "27.carol", "28.dieter"}),
              hitNames(search({"subject:trip", "--sort", "date"}).out));
    EXPECT_EQ((std::vector<std::string>{"28.dieter", "27.carol", "02.bob", "01.alice"}),
              hitNames(search({"subject:trip", "--sort=date", "--reverse"}).out));
    EXPECT_EQ((std::vector<std::string>{"01.alice", "02.bob", "03.dieter", "04.elodie", "05.wang"}),
              hitNames(search({"to:team@example.org", "--sort", "date", "--top", "5"}).out));
}

// An end includes every value it begins, so a month or a day names all of it.
TEST_F(ExampleMailboxTest, RangesSelectDates) {
    EXPECT_EQ((std::vector<std::string>{"08.carol", "11.carol", "12.dieter", "13.elodie", "14.wang", "15.sato",
                                        "16.olga"}),
              hitNames(search({"", "--range", "date:2024-02..2024-02", "--sort", "date"}).out));
    EXPECT_EQ((std::set<std::string>{"01.alice", "02.bob", "03.dieter"}),
              asSet(hitNames(search({"", "--range", "date:..2024-01-09"}).out)));
    EXPECT_EQ((std::set<std::string>{"09.alice", "17.alice", "26.alice"}),
              asSet(hitNames(search({"from:alice", "--range", "date:2024-03..2024-04"}).out)));
}

TEST_F(ExampleMailboxTest, JsonLinesCarryTheHeadersThePathAndTheTotal) {
    CliRun run = search({"subject:lunch", "from:bob"});
    ASSERT_EQ(0, run.status) << run.err;
    std::vector<std::string> rows = lines(run.out);
    ASSERT_EQ(2u, rows.size()) << run.out;
    EXPECT_EQ(0u, rows[0].find("{\"account\":\"demo\",\"table\":\"mail\",\"id\":\"20240320=2e18=2ebob@example=2eorg\","
                               "\"date\":\"2024-03-20 09:40:00\",\"from\":\"Bob Marsh <bob@example.com>\","
                               "\"subject\":\"Re: Lunch on Friday?\",\"path\":\""))
        << rows[0];
    EXPECT_TRUE(fs::is_regular_file(jsonField(rows[0], "path"))) << rows[0];
    EXPECT_EQ("{\"total\":1,\"offset\":0,\"shown\":1}", rows[1]);
    EXPECT_EQ("", run.err);
}

TEST_F(ExampleMailboxTest, TableShowsDateSenderSubjectAndId) {
    CliRun run = on(data(), "search", {"subject:会议", "OR", "subject:Протокол", "--sort", "date"});
    ASSERT_EQ(0, run.status) << run.err;
    std::vector<std::string> rows = lines(run.out);
    ASSERT_EQ(4u, rows.size()) << run.out;
    EXPECT_EQ(0u, rows[0].find("DATE"));
    EXPECT_NE(std::string::npos, rows[1].find("2024-02-14 10:00  王小明"));
    EXPECT_NE(std::string::npos, rows[1].find("会议纪要"));
    EXPECT_NE(std::string::npos, rows[2].find("Ольга Смирнова"));
    EXPECT_EQ("2 hits", rows[3]);
    EXPECT_EQ("no hits\n", on(data(), "search", {"subject:zzzz"}).out);
}

// Paths for a mail reader, ids for scripts, a count, and pages of a longer list with
// the total beside them.
TEST_F(ExampleMailboxTest, OutputsPagesAndCounts) {
    CliRun files = on(data(), "search", {"subject:trip", "--output=files"});
    ASSERT_EQ(0, files.status) << files.err;
    ASSERT_EQ(4u, lines(files.out).size()) << files.out;
    for (const auto& path : lines(files.out)) EXPECT_TRUE(fs::is_regular_file(path)) << path;
    CliRun ids = on(data(), "search", {"subject:trip", "--output", "ids", "--sort", "date"});
    EXPECT_EQ((std::vector<std::string>{"20240108=2e01=2ealice@example=2eorg", "20240108=2e02=2ebob@example=2eorg",
                                        "20240422=2e27=2ecarol@example=2eorg", "20240423=2e28=2edieter@example=2eorg"}),
              lines(ids.out));
    EXPECT_EQ("4\n", on(data(), "count", {"subject:trip"}).out);
    EXPECT_EQ("30\n", on(data(), "count", {"*"}).out);
    EXPECT_EQ("0\n", on(data(), "count", {"subject:zzzz"}).out);

    // Without --limit the table shows 20 of 30, and says so.
    std::vector<std::string> table = lines(on(data(), "search", {"*"}).out);
    EXPECT_EQ(22u, table.size());
    EXPECT_EQ("hits 1 to 20 of 30 (--limit N and --offset N show others)", table.back());
    CliRun page = search({"to:team@example.org", "--sort", "date", "--limit", "2", "--offset", "3"});
    EXPECT_EQ((std::vector<std::string>{"04.elodie", "05.wang"}), hitNames(page.out));
    EXPECT_EQ("{\"total\":30,\"offset\":3,\"shown\":2}", lines(page.out).back());
    EXPECT_EQ("{\"total\":30,\"offset\":40,\"shown\":0}\n", search({"*", "--offset=40"}).out);
}

// A count reads no record of the import, and a table reads only those of the hits it shows:
// the count still equals the hits a search lists, for each way a query is run (one engine
// query, exclusions, ranges inside OR, id:, path:), and every row of a later page carries
// its date, sender and subject.
TEST_F(ExampleMailboxTest, CountsEqualTheListedHitsAndEveryShownRowIsDescribed) {
    for (const char* query : {"subject:trip", "to:team@example.org", "-subject:trip", "subject:trip OR date:2024-02",
                              "id:20240108=2e01=2ealice@example=2eorg", "path:cur/*", "*", "subject:zzzz"}) {
        SCOPED_TRACE(query);
        CliRun ids = on(data(), "search", {query, "--output=ids"});
        ASSERT_EQ(0, ids.status) << ids.err;
        EXPECT_EQ(std::to_string(lines(ids.out).size()) + "\n", on(data(), "count", {query}).out);
    }
    CliRun page = on(data(), "search", {"*", "--limit", "4", "--offset", "24"});
    ASSERT_EQ(0, page.status) << page.err;
    std::vector<std::string> rows = lines(page.out);
    ASSERT_EQ(6u, rows.size()) << page.out;
    for (size_t i = 1; i < 5; ++i) EXPECT_EQ(0u, rows[i].find("2024-")) << rows[i];
    EXPECT_NE(std::string::npos, page.out.find("hits 25 to 28 of 30")) << page.out;
}

TEST_F(ExampleMailboxTest, ShowPrintsTheMessageOrItsBytes) {
    CliRun show = on(data(), "show", {"20240108=2e01=2ealice@example=2eorg"});
    ASSERT_EQ(0, show.status) << show.err;
    for (const char* part : {"From:       Alice Example <alice@example.org>\n", "Date:       2024-01-08 08:14:00 UTC\n",
                             "Subject:    Spring hiking trip: dates\n",
                             "Message-ID: <20240108.01.alice@example.org>\n", "File:       ", "\n\n"})
        EXPECT_NE(std::string::npos, show.out.find(part)) << part << "\n" << show.out;
    EXPECT_NE(std::string::npos, show.out.find("ridge trail")) << show.out;  // the body

    // By Message-ID, and the raw bytes are those of the file.
    CliRun raw = on(data(), "show", {"--raw", "<20240108.01.alice@example.org>"});
    ASSERT_EQ(0, raw.status) << raw.err;
    std::string path = show.out.substr(show.out.find("File:       ") + 12);
    path = path.substr(0, path.find('\n'));
    EXPECT_EQ(testsupport::readFile(path), raw.out);

    CliRun html = on(data(), "show", {"20240301=2e09=2ealice@example=2eorg"});  // HTML only
    EXPECT_EQ(std::string::npos, html.out.find("<p>")) << html.out;
    CliRun missing = on(data(), "show", {"nosuch@example.org"});
    EXPECT_EQ(1, missing.status);
    EXPECT_NE(std::string::npos, missing.err.find("no message 'nosuch@example.org'"));
}

TEST_F(ExampleMailboxTest, StatsShowTheAccountAndTheTaskLog) {
    CliRun run = on(data(), "stats");
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("accounts        1")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("queued        0 tasks"));
    bool row = false;
    for (const auto& line : lines(run.out)) {
        std::istringstream cols(line);
        std::string name, messages, imported;
        cols >> name >> messages >> imported;
        if (name == "demo") row = messages == "30" && imported == "30";
    }
    EXPECT_TRUE(row) << run.out;
}

}  // namespace
