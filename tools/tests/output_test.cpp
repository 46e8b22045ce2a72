/*
 * Checks the text the command line prints: JSON, terminal widths and truncation, the hit table,
 * error descriptions with their hints, and the progress line. Each test calls cli functions
 * directly and compares the returned strings, so it needs no terminal or files, and the tests
 * share no state. The table tests measure their lines with cli::displayWidth, so when the width
 * test fails too, start there.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/errors.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/utf.h"
#include "quarnix.h"

namespace {

TEST(OutputTest, JsonStringsEscapeEverythingJsonRequires) {
    struct Case {
        // A std::string with an explicit length, because one input holds a NUL that would end a C
        // string early: 3 letters, NUL, 4 letters and BEL make the 9.
        std::string in;
        const char* out;
    };
    // DEL is escaped although JSON allows it raw, while '/' and valid non-ASCII text pass through
    // unchanged.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"quote \" and \\ slash", "\"quote \\\" and \\\\ slash\""},
        {"line\nfeed\r\ttab", "\"line\\nfeed\\r\\ttab\""},
        {std::string("nul\0bell\x07", 9), "\"nul\\u0000bell\\u0007\""},
        {"\x7f", "\"\\u007f\""},
        {"Grüße 你好", "\"Grüße 你好\""},
        {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},  // never invalid UTF-8 in the output
        {"</script>", "\"</script>\""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, cli::jsonString(c.in)) << c.in;
}

TEST(OutputTest, JsonLineHasMetadataOnlyWhenKnown) {
    cli::MessageMeta meta{"2024-01-02 03:04:05", "A <a@example.org>", "Hi \"there\""};
    // The hit holds a pointer, so the metadata must outlive it. A null pointer leaves the date,
    // from and subject keys out altogether instead of writing them empty.
    cli::Hit known{"id1", &meta};
    EXPECT_EQ("{\"account\":\"acc\",\"table\":\"mail\",\"id\":\"id1\",\"date\":\"2024-01-02 03:04:05\","
              "\"from\":\"A <a@example.org>\",\"subject\":\"Hi \\\"there\\\"\"}",
              cli::formatHitJson(known, "acc", "mail"));
    cli::Hit bare{"id2", nullptr};
    EXPECT_EQ("{\"account\":\"acc\",\"table\":\"contact\",\"id\":\"id2\"}", cli::formatHitJson(bare, "acc", "contact"));
}

TEST(OutputTest, WidthsCountWideCharactersTwice) {
    EXPECT_EQ(5, cli::displayWidth("hello"));
    EXPECT_EQ(4, cli::displayWidth("你好"));
    EXPECT_EQ(10, cli::displayWidth("こんにちは"));
    EXPECT_EQ(6, cli::displayWidth("Привет"));
    // Three bytes and two code points, but one column: the combining mark adds no width.
    EXPECT_EQ(1, cli::displayWidth("e\xcc\x81"));  // e + combining acute
    EXPECT_EQ("ab…", cli::truncateToWidth("abcdef", 3));
    // The ellipsis counts towards the limit. One wide character and the ellipsis take 3 columns; a
    // second wide one would make 5, so the result stays a column short of 4.
    EXPECT_EQ("你…", cli::truncateToWidth("你好世界", 4));  // never half a wide character
    EXPECT_EQ("abc", cli::truncateToWidth("abc", 3));
    EXPECT_EQ("a b c", cli::singleLine("  a\n\tb\r\n c \n"));
    // Without ESC, BEL and the C1 CSI the rest is plain text to a terminal.
    EXPECT_EQ("[31mred ]0;title text", cli::singleLine("\x1b[31mred\x1b]0;title\x07 text"));
    // U+009B, two bytes in UTF-8, becomes a space just as ESC and BEL do above, and joins the
    // space that follows it.
    EXPECT_EQ("x y", cli::singleLine("x\xc2\x9b y"));
}

// Every line of the table has its columns at the same terminal positions, whatever the script.
TEST(OutputTest, TableColumnsLineUpAcrossScripts) {
    cli::MessageMeta a{"2024-01-08 09:14:00", "Alice Example <alice@example.org>", "Spring hiking trip"};
    cli::MessageMeta b{"2024-01-11 10:05:00", "王小明 <xiaoming@example.com>",
                       "春季徒步旅行 春季徒步旅行 春季徒步旅行 春季徒步旅行"};
    // The quotes around the name must go, and the line feed must become a space or it would split
    // the row.
    cli::MessageMeta c{"2024-02-16 15:10:00", "\"Ольга Смирнова\" <olga@example.org>", "Протокол\nвстречи"};
    std::vector<cli::Hit> hits = {{"id-a", &a}, {"id-b", &b}, {"id-c", &c}, {"id-unknown", nullptr}};
    std::istringstream table(cli::formatHitTable(hits, 80));
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(table, line)) lines.push_back(line);
    // One heading and four hits, the last of them without metadata.
    ASSERT_EQ(5u, lines.size());
    int idColumn = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Searched from the right because the id is the last column.
        size_t id = lines[i].rfind(i == 0 ? "ID" : "id-");
        ASSERT_NE(std::string::npos, id) << lines[i];
        // Byte offsets differ between scripts for the same position, so the text before the id is
        // measured in terminal columns. The heading sets the column that the rows must match.
        int column = cli::displayWidth(lines[i].substr(0, id));
        if (idColumn < 0) idColumn = column;
        EXPECT_EQ(idColumn, column) << lines[i];
        EXPECT_LE(cli::displayWidth(lines[i]), 80) << lines[i];
    }
    EXPECT_NE(std::string::npos, lines[2].find("王小明"));
    EXPECT_EQ(std::string::npos, lines[2].find("xiaoming@"));  // the name stands for the address
    EXPECT_NE(std::string::npos, lines[3].find("Ольга Смирнова  "));
    EXPECT_NE(std::string::npos, lines[3].find("Протокол встречи"));
}

// Real Message-IDs are long: the line fits the width, the id is cut before the subject.
TEST(OutputTest, TableFitsTheWidthCuttingTheIdFirst) {
    cli::MessageMeta m{"2021-10-01 12:00:00", "Kernel Maintainer <maint@example.org>",
                       "Re: [PATCH v3 2/7] mm: keep the page tables of a folio when it is split"};
    // The id takes 50 columns and the subject 71, so even without date and sender they cannot both
    // fit in 100; at 200 both are expected whole.
    const std::string id = "20211001120000=2e12345=2d1=2dmaint=40example=2eorg";
    std::vector<cli::Hit> hits = {{id, &m}};
    struct Case {
        int width;
        bool wholeId;
        int subjectAtLeast;
    };
    for (const Case& c : {Case{60, false, 10}, Case{80, false, 20}, Case{100, false, 20}, Case{200, true, 70}}) {
        std::istringstream table(cli::formatHitTable(hits, c.width));
        std::string heading, row;
        std::getline(table, heading);
        std::getline(table, row);
        EXPECT_LE(cli::displayWidth(row), c.width) << row;
        EXPECT_EQ(c.wholeId, row.find(id) != std::string::npos) << row;
        // At 60 columns the sender may be cut as well, so just its beginning is required there.
        EXPECT_NE(std::string::npos, row.find(c.width > 60 ? "Kernel Maintainer  " : "Kernel Ma")) << row;
        // The distance between the two headings, less the two spaces between columns, is the width
        // given to the subject. Searching for "ID" from the subject on skips any earlier match.
        size_t subject = heading.find("SUBJECT"), idColumn = heading.find("ID", subject);
        EXPECT_GE(static_cast<int>(idColumn - subject) - 2, c.subjectAtLeast) << heading;
    }
}

TEST(OutputTest, ErrorsNameCodeMessageAndRemedy) {
    std::string text = cli::describeCode(-212);
    EXPECT_NE(std::string::npos, text.find("-212"));
    EXPECT_EQ(std::string::npos, text.find("不存在相应的帐号")) << "the command line speaks English only";
    EXPECT_NE(std::string::npos, text.find("no such account"));
    EXPECT_FALSE(cli::hintFor(-901).empty());
    // A code without a message gets no colon or text after its number, and its hint points to the
    // log file instead.
    EXPECT_EQ("error 12345", cli::describeCode(12345));
    EXPECT_NE(std::string::npos, cli::hintFor(12345).find("quarnixLog.log"));
    // Every code the library has a message for has an English text and a remedy.
    int known = 0;
    for (int code = -1; code >= -2000; --code) {
        if (!GetErrorMessageEnglish(code)) continue;
        ++known;
        // Position 0 means the description must begin with the code, not merely contain it.
        EXPECT_EQ(0u, cli::describeCode(code).find("error " + std::to_string(code) + ": ")) << code;
        EXPECT_FALSE(cli::hintFor(code).empty()) << code;
    }
    // Guards the loop above: if the lookup knew no codes, every iteration would be skipped and
    // nothing would be checked.
    EXPECT_GT(known, 50);
    // A damaged task log gets the same advice wherever it shows.
    EXPECT_EQ(cli::kDamagedTaskLogHint, cli::hintFor(-905));
    EXPECT_EQ(cli::kDamagedTaskLogHint, cli::hintFor(-907));
    // Specific hints are only for codes the library knows.
    for (int code = -1200; code < 0; ++code) {
        if (GetErrorMessageEnglish(code)) continue;
        // 12345 has no message, so its hint is the general one. Adding a hint for a code in this
        // range that has no message fails here.
        EXPECT_EQ(cli::hintFor(12345), cli::hintFor(code)) << code;
    }
}

TEST(OutputTest, ProgressLineShowsCountRateAndTimeLeft) {
    // The arguments are count, fraction done, rate and seconds left. The bar has 24 cells, so 0.5
    // fills 12, and the rate of 84.4 prints as 84.
    std::string line = cli::Progress::render(420, 0.5, 84.4, 5);
    EXPECT_NE(std::string::npos, line.find("[############............]"));
    EXPECT_NE(std::string::npos, line.find(" 50%"));
    EXPECT_NE(std::string::npos, line.find("420 messages"));
    EXPECT_NE(std::string::npos, line.find("84 msg/s"));
    EXPECT_NE(std::string::npos, line.find("0:05 left"));
    // Negative seconds mean the time left is not known.
    EXPECT_NE(std::string::npos, cli::Progress::render(0, 0, 0, -1).find("--:-- left"));
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds; the hours field appears here but not in
    // the 0:05 above.
    EXPECT_NE(std::string::npos, cli::Progress::render(1, 1, 1, 3725).find("1:02:05 left"));
}

}  // namespace
