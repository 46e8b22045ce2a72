/*
 * Holds the UTF-16 and UTF-8 conversions to exact results in both directions, including input that
 * is not valid Unicode. The wideToAnsi and ansiToWide pair is checked against the same UTF-8
 * bytes. Unpaired surrogates must survive a round trip, while malformed bytes are replaced and a
 * NUL ends the text.
 */
#include <gtest/gtest.h>

#include <string>

#include "os/text_convert.h"

namespace {

struct WideCase {
    const char* label;
    std::u16string wide;
    std::string utf8;
};

}  // namespace

TEST(TextConvertTest, RoundTripsAndEncodings) {
    const WideCase cases[] = {
        {"empty", u"", ""},
        {"ascii", u"hello", "hello"},
        {"latin", u"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
        {"cjk", u"\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac"},
        {"pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
        // A lone surrogate keeps its own code point in three bytes.
        {"lone high", std::u16string(1, u'\xD83D'), "\xed\xa0\xbd"},
        {"lone low", std::u16string(1, u'\xDE00'), "\xed\xb8\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.utf8, wideToUtf8(c.wide)) << c.label;
        EXPECT_EQ(c.wide, utf8ToWide(c.utf8)) << c.label;
        EXPECT_EQ(c.utf8, wideToAnsi(c.wide)) << c.label;
        EXPECT_EQ(c.wide, ansiToWide(c.utf8)) << c.label;
    }
}

// U+1F600 is D83D DE00, so the halves become ed a0 bd and ed b8 80. Decoding those six bytes
// together must give the pair back, not two replacement characters.
TEST(TextConvertTest, SplitPairHalvesStayDistinct) {
    std::u16string pair = u"\U0001F600";
    std::string high = wideToUtf8(pair.substr(0, 1));
    std::string low = wideToUtf8(pair.substr(1, 1));
    EXPECT_NE(high, low);
    EXPECT_EQ(pair, utf8ToWide(high + low));
}

TEST(TextConvertTest, EmbeddedNulCutsTheText) {
    std::u16string wide = u"ab";
    // Appended separately because a literal with a NUL inside would be cut there by the string
    // constructor.
    wide += u'\0';
    wide += u"cd";
    EXPECT_EQ("ab", wideToUtf8(wide));
    std::string narrow("ab\0cd", 5);
    EXPECT_EQ(u"ab", utf8ToWide(narrow));
}

// Each rejected byte yields its own U+FFFD: the two bytes e6 97 give two, not one for the whole
// sequence.
TEST(TextConvertTest, MalformedUtf8BecomesReplacementCharacters) {
    const struct {
        std::string input;
        std::u16string expected;
    } cases[] = {
        {"\xc3", u"\uFFFD"},                // lone lead byte
        {"a\x80z", u"a\uFFFDz"},            // stray continuation
        {"\xc0\xaf", u"\uFFFD\uFFFD"},      // overlong
        {"\xe6\x97", u"\uFFFD\uFFFD"},      // truncated sequence
        {"\xf5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, utf8ToWide(c.input));
}
