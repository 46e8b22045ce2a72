/*
 * Feeds HTML to htmlToText, and one wide pair to htmlToTextWide, and checks both the text that
 * comes back and the bool that says whether the caller's string was replaced. Small documents run
 * as a parameterized table that pins the visible text byte for byte. Huge and random documents go
 * through plain loops that also demand an empty stderr. Two further tests look at the process
 * rather than at one result: when libxml2 gets mapped, and whether threads converting at once get
 * their own text.
 */
#include "text/html_to_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "os/text_convert.h"

namespace {

// Preset in the output string before a conversion. A case that expects this value back also
// expects htmlToText to return false, so an untouched output and a false result are checked as a
// pair.
const char kUnchanged[] = "previous text";

struct Case {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::string html;
    std::string expected;  // kUnchanged when the conversion must leave text alone
};

// googletest finds this overload through the argument's namespace and prints the name in place of
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HtmlToTextCases : public testing::TestWithParam<Case> {};

TEST_P(HtmlToTextCases, GivesTheVisibleText) {
    const Case& c = GetParam();
    std::string text = kUnchanged;
    bool replaced = htmlToText(c.html, text);
    EXPECT_EQ(c.expected, text);
    EXPECT_EQ(c.expected != kUnchanged, replaced);
}

// Grows by 3 bytes a turn and stops at 5001, the first multiple of 3 that is not below 5000. It
// ends in a blank, so the case built on it also shows that a blank before an end tag survives.
const std::string kLongRun = [] {
    std::string run;
    while (run.size() < 5000) run += "ab ";
    return run;
}();

INSTANTIATE_TEST_SUITE_P(
    Markup, HtmlToTextCases,
    testing::Values(
        Case{"AdjacentParagraphsJoin", "<p>one</p><p>two</p>", "onetwo"},
        Case{"BlankAfterEndTagStartsANewPieceAndIsDropped", "<b>Hello</b> world", "Helloworld"},
        Case{"ScriptDropped", "<script>Hello</script>World", "World"},
        Case{"StyleDropped", "<style>Hello</style>World", "World"},
        Case{"ScriptWithMarkupInsideDropped", "<SCRIPT>if (a < b) x = '</p>';</SCRIPT>World", "World"},
        Case{"LeadingBlanksDropped", "   Hello", "Hello"},
        Case{"BlanksInsideAPieceKept", "a   b", "a   b"},
        Case{"TitleKeptMetaAddsNothing",
             "<html><head><title>Title</title><meta name='k' content='v'></head><body>Body</body></html>",
             "TitleBody"},
        Case{"LineBreakBeforeStartTagKept", "<p>one</p>\n<p>two</p>", "one\ntwo"},
        Case{"CrLfBeforeStartTagKeptAsLineFeed", "<p>one</p>\r\n<p>two</p>", "one\ntwo"},
        Case{"LineBreakBeforeEndTagDropped", "<p>one\n</p><p>two</p>", "onetwo"},
        Case{"LineFeedAfterWhitespaceDropped", "<p>x</p>\n\n<p>y</p>", "x\ny"},
        Case{"PreKeepsInnerBlanks", "<pre>  a\n  b\n</pre>", "a\n  b"},
        Case{"CommentSplitsPieces", "a<!-- note -->  b", "ab"},
        Case{"NamedEntityAsUtf8", "caf&eacute;", "caf\xC3\xA9"},
        Case{"NumericReferencesAsUtf8", "&#233;&#x4E2D;", "\xC3\xA9\xE4\xB8\xAD"},
        Case{"UnknownEntityStaysLiteral", "&nosuch; &lt;x&gt;", "&nosuch; <x>"},
        // The parser delivers references and long runs in several pieces; the blanks
        // between them must not be taken for the start of a new piece.
        Case{"ReferenceDoesNotSplitARun", "fish &amp; chips", "fish & chips"},
        Case{"LongRunKeepsEveryBlank", "<p>" + kLongRun + "</p>", kLongRun},
        Case{"MetaCharsetDoesNotChangeTheDecoding", "<meta charset='iso-8859-1'>caf\xC3\xA9", "caf\xC3\xA9"},
        Case{"ExternalDoctypeNotLoaded", "<!DOCTYPE html SYSTEM 'file:///etc/passwd'><p>d</p>", "d"},
        Case{"MalformedUtf8DoesNotGarbleTheRest", "bad\xC3 caf\xC3\xA9", "bad\xEF\xBF\xBD caf\xC3\xA9"},
        Case{"EmptyInput", "", kUnchanged},
        Case{"OnlyMarkup", "<html><head><meta name='k' content='v'></head><body><p><br><img src='x.png'></p></body></html>",
             kUnchanged},
        Case{"OnlyScriptsAndStyles", "<script>a</script><style>b</style>", kUnchanged},
        Case{"OnlyBlanks", "<p>   </p>\t ", kUnchanged},
        Case{"UnterminatedCommentAfterText", "x<!-- never closed", "x"},
        Case{"UnterminatedScriptAfterText", "x<script>never closed", "x"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Looks for the library by file name among the mappings of this process. If the maps file cannot
// be opened the answer is false, which makes the loading test fail with code 4 rather than pass
// unnoticed.
bool libxml2Mapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/libxml2.so") != std::string::npos) return true;
    }
    return false;
}

// A process that converts no HTML never loads the parser library. Checked in a fresh
// process of its own (the death test's threadsafe style runs the binary anew), since an
// earlier test of this one may have converted already.
TEST(HtmlToTextLoading, LoadsTheParserOnTheFirstConversion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells which step failed: 2 when the library was mapped before any conversion,
    // 3 when the conversion gave a wrong result, 4 when the library was still not mapped
    // afterwards. Every path must exit, since a death test whose statement returns counts as
    // failed.
    EXPECT_EXIT(
        {
            if (libxml2Mapped()) std::exit(2);
            std::string text;
            if (!htmlToText("<p>loaded</p>", text) || text != "loaded") std::exit(3);
            std::exit(libxml2Mapped() ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
}

TEST(HtmlToTextWide, ConvertsThroughUtf8AndKeepsTextWhenNothingResults) {
    std::u16string text = u"kept";
    EXPECT_FALSE(htmlToTextWide(u"<p></p>", text));
    EXPECT_EQ(u"kept", text);
    // The string still holds "kept" here, so this also shows that a success replaces the old text
    // and does not append to it. The last character needs a surrogate pair in UTF-16 and four
    // bytes in UTF-8.
    EXPECT_TRUE(htmlToTextWide(u"<b>Gr\u00FC\u00DFe</b> \u4E2D\u6587 \U0001F600", text));
    EXPECT_EQ(u"Gr\u00FC\u00DFe\u4E2D\u6587 \U0001F600", text);
}

// Hostile input must neither crash, hang nor print; the sanitizer build runs these.
TEST(HtmlToTextHostile, SurvivesPathologicalDocumentsSilently) {
    std::string words;
    while (words.size() < 10 * 1024 * 1024) words += "lorem ipsum ";
    std::string nested;
    // Leaves 200000 elements open, none of them ever closed.
    for (int i = 0; i < 100000; ++i) nested += "<div><b>";
    nested += "deep";

    struct Hostile {
        const char* name;
        std::string html;
        std::string expected;
    };
    // The NUL case passes its length explicitly, because a string built from the bare literal
    // would end at the first NUL. Each NUL is expected back as a blank, the trailing one included.
    const Hostile cases[] = {
        {"TenMegabytes", words, words},
        {"DeepNesting", nested, "deep"},
        {"UnterminatedComment", "x<!--" + words, "x"},
        {"UnterminatedScript", "x<script>" + words, "x"},
        {"UnterminatedStyle", "x<style>" + words, "x"},
        {"UnterminatedAttribute", "x<a href=\"" + words, "x"},
        {"NulBytes", std::string("a\0b\0", 4), "a b "},
    };
    testing::internal::CaptureStderr();
    for (const Hostile& c : cases) {
        std::string text = kUnchanged;
        htmlToText(c.html, text);
        // Compares inside EXPECT_TRUE so that a failure prints 80 bytes, not two strings of ten
        // megabytes.
        EXPECT_TRUE(text == c.expected) << c.name << ": " << text.substr(0, 80);
    }
    std::string unterminated[] = {std::string(200000, '<'), std::string(100000, '&'), "<!DOCTYPE", "<?pi", "</",
                                  "<![CDATA[", std::string(100000, '\xC3'), "\xFF\xFE\x00<p>"};
    // No text is expected of these inputs; the loop only requires that each call returns and that
    // nothing reaches stderr.
    for (const std::string& html : unterminated) {
        std::string text = kUnchanged;
        htmlToText(html, text);
    }
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

// Random soups of the tokens that steer the parser; the result is always valid UTF-8
// (it survives a round trip through UTF-16 unchanged).
TEST(HtmlToTextHostile, RandomTokenSoupGivesValidUtf8) {
    // Includes UTF-8 sequences cut short and the three-byte form of a lone surrogate, neither of
    // which may reach the result as it stands.
    const char* const tokens[] = {"<", ">", "</", "/>", "<!--", "-->", "&", ";", "&#", "x", "amp", "script",
                                  "style", "p", "b", "=", "\"", "'", " ", "\n", "\r", "\t", "\xC3", "\xE4\xB8",
                                  "\xF0\x9F\x98\x80", "\xED\xA0\xBD", "\xFF", "]]>", "<![CDATA[", "<?", "?>",
                                  "<!DOCTYPE", "word"};
    std::string nul(1, '\0');
    // The fixed seed gives the same soups on every run, so a reported round number can be
    // reproduced.
    std::mt19937 random(4242);
    testing::internal::CaptureStderr();
    for (int round = 0; round < 400; ++round) {
        std::string html;
        size_t count = random() % 60;
        for (size_t i = 0; i < count; ++i) {
            // Draws one number more than the table has entries; that extra value stands for the
            // NUL byte, which a C string in the table could not carry.
            size_t pick = random() % (sizeof(tokens) / sizeof(tokens[0]) + 1);
            html += pick < sizeof(tokens) / sizeof(tokens[0]) ? std::string(tokens[pick]) : nul;
        }
        std::string text = kUnchanged;
        htmlToText(html, text);
        EXPECT_EQ(text, wideToUtf8(utf8ToWide(text))) << "round " << round;
    }
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

// Conversions from several threads run one at a time and do not disturb each other.
TEST(HtmlToTextConcurrency, ParallelConversionsGiveTheirOwnResults) {
    std::vector<std::thread> threads;
    // One counter per thread, sized before any thread starts, so each thread writes only its own
    // element and no lock is needed. The counters are read after every join.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([t, &wrong] {
            const std::string word = "w" + std::to_string(t);
            for (int i = 0; i < 50; ++i) {
                std::string text;
                htmlToText("<p>" + word + "</p><script>x</script><b>" + word + "</b>", text);
                if (text != word + word) ++wrong[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::vector<int>(4, 0), wrong);
}

}  // namespace
