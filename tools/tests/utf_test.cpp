// The command line's text at the engine's interface and on the terminal.
#include <gtest/gtest.h>

#include <string>

#include "cli/utf.h"

namespace {

const std::u16string kLoneHigh(1, u'\xD83D');
const std::u16string kLoneLow(1, u'\xDE00');

// A value the engine hands back (a hit's id) must find the same record when the command
// line gives it back: distinct lone surrogates stay distinct and convert back unchanged.
TEST(UtfTest, LoneSurrogatesFromTheEngineRoundTrip) {
    for (const std::u16string& value : {u"id-" + kLoneHigh, kLoneLow + u"x", kLoneLow + kLoneHigh}) {
        EXPECT_EQ(value, cli::toUtf16(cli::toUtf8(value)));
    }
    EXPECT_NE(cli::toUtf8(kLoneHigh), cli::toUtf8(kLoneLow));
    // Halves of one pair converted apart join again.
    EXPECT_EQ(u"\U0001F600", cli::toUtf16(cli::toUtf8(kLoneHigh) + cli::toUtf8(kLoneLow)));
}

// On the terminal the same value is valid UTF-8: one U+FFFD for each lone unit, one column.
TEST(UtfTest, LoneSurrogatesShowAsOneReplacementEach) {
    const std::string id = cli::toUtf8(u"a" + kLoneHigh + u"b" + kLoneLow);
    EXPECT_EQ("a\uFFFDb\uFFFD", cli::sanitizeUtf8(id));
    EXPECT_EQ("a\uFFFDb\uFFFD", cli::singleLine(id));
    EXPECT_EQ(4, cli::displayWidth(id));
    EXPECT_EQ("a\uFFFD…", cli::truncateToWidth(id, 3));
}

TEST(UtfTest, SanitizeRepairsTextFromOutside) {
    const struct {
        const char* label;
        std::string input;
        std::string expected;
    } cases[] = {
        {"valid", "h\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", "h\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
        {"truncated", "a\xe6\x97", "a\uFFFD\uFFFD"},
        {"stray continuation", "a\x80z", "a\uFFFDz"},
        {"overlong", "\xc0\xaf", "\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "x\xed\xa0\x80y", "x\uFFFDy"},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, cli::sanitizeUtf8(c.input)) << c.label;
}

}  // namespace
