#include "text/word_rules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "os/text_convert.h"
#include "support/test_support.h"

using testsupport::u16;
using testsupport::u8;

namespace {

using Words = std::list<std::u16string>;

Words split(const std::u16string& value, bool words) {
    Words list;
    auto segmenter = getWordSegmenter();
    if (words) {
        splitWords(*segmenter, value, list);
    } else {
        splitChars(*segmenter, value, list);
    }
    return list;
}

std::string mask(std::string value) {
    maskSpecialChars(*getWordSegmenter(), value);
    return value;
}

// The one table of special characters; every other rule is checked against it.
const char* const kSpecials[][2] = {
    {"[", "［"}, {"]", "］"}, {"{", "｛"}, {"}", "｝"}, {"(", "（"}, {")", "）"}, {":", "："},
    {"&", "＆"}, {"|", "｜"}, {"%", "％"}, {"^", "＾"}, {"+", "＋"}, {"-", "－"}, {"~", "～"},
    {"!", "！"}, {"\"", "＂"}, {"'", "＇"}, {"*", "＊"}, {".", "．"}, {" ", "▼"}, {"\u3000", "▼"},
};

TEST(WordRules, CheckWordStrAcceptsWordCharactersAndRejectsTheRest) {
    struct Case {
        std::string value;
        int expected;
    };
    const Case cases[] = {
        {"", 0},
        {"abc123", 0},
        {"id_1/x#2", 0},
        {"user@host,a=b", 0},
        {"Grüße中文", 0},
        {"a\u25BCb", 0},          // the masked space is a word character
        {"\xC3", 0},              // lone lead byte reads as U+00C3, a letter
        {"\xED\xA0\xBD", 0},      // a lone surrogate's three-byte form
        {"a b", kErrIllegalCharacter},
        {"a.b", kErrIllegalCharacter},
        {"a-b", kErrIllegalCharacter},
        {"50%", kErrIllegalCharacter},
        {"x:y", kErrIllegalCharacter},
        {"a\tb", kErrIllegalCharacter},
        {"a\nb", kErrIllegalCharacter},
        {"a\rb", kErrIllegalCharacter},
        {"a\u00A0b", kErrIllegalCharacter},  // no-break space, Zs
        {"a\u3000b", kErrIllegalCharacter},
        {"a\u2028b", kErrIllegalCharacter},  // Zl
        {"a\u2029b", kErrIllegalCharacter},  // Zp
        {std::string("a\0b", 3), kErrIllegalCharacter},
        {"\x85", kErrIllegalCharacter},  // lone byte reads as U+0085, a C1 control
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, checkWordStr(c.value)) << "value: " << c.value;
    }
    for (const auto& special : kSpecials) {
        EXPECT_EQ(kErrIllegalCharacter, checkWordStr(std::string("ab") + special[0])) << special[0];
    }
}

TEST(WordRules, IsWordCharTreatsCodePointsBeyondUnicodeAsUnassigned) {
    EXPECT_TRUE(isWordChar(0x110000));
    EXPECT_TRUE(isWordChar(0xFFFFFFFFu));
    EXPECT_TRUE(isWordChar(0x25BC));
    EXPECT_FALSE(isWordChar(0x3000));
    EXPECT_FALSE(isWordChar(0));
}

TEST(WordRules, NormalizeLowerCasesAndStopsAtTheFirstNonWordCharacter) {
    struct Case {
        std::string value;
        int expected;
        std::string out;
    };
    const Case cases[] = {
        {"MixedCase", 0, "mixedcase"},
        {"ＡＢ", 0, "ａｂ"},                    // fullwidth letters have their own lower case
        {"ΣΑΣ", 0, "σασ"},                     // simple mapping: no final-sigma context
        {"\u0130X", 0, "ix"},                  // one character stays one character
        {"\xC3" "A", 0, "\xC3\xA3" "a"},       // U+00C3 U+0041 -> U+00E3 'a'
        {"\xED\xA0\xBD", 0, "\xED\xA0\xBD"},
        {"ab cd", kErrIllegalCharacter, "ab"},
        {"AB:CD", kErrIllegalCharacter, "ab"},
        {"\t", kErrIllegalCharacter, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(c.expected, normalizeWordStr(c.value, out)) << c.value;
        EXPECT_EQ(c.out, out) << c.value;
    }
}

TEST(WordRules, LowerWordStrKeepsSeparatorsAndRejectsOnlyNul) {
    struct Case {
        std::string value;
        int expected;
        std::string out;
    };
    const Case cases[] = {
        {"A B", 0, "a b"},
        {"X\tY:Z", 0, "x\ty:z"},
        {"ＡＢ", 0, "ａｂ"},
        {std::string("Ab\0C", 4), kErrIllegalCharacter, "ab"},
        {"", 0, ""},
        // Lenient decoding: a byte that starts no valid sequence is its Latin-1 character.
        {"\xE0\x9F\x80", 0, "\xC3\xA0\xC2\x9F\xC2\x80"},               // E0 needs A0 or more
        {"\xE0\xA0\x80", 0, "\xE0\xA0\x80"},
        {"\xF0\x8F\x80\x80", 0, "\xC3\xB0\xC2\x8F\xC2\x80\xC2\x80"},   // F0 needs 90 or more
        {"\xF4\x90\x80\x80", 0, "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},   // F4 needs below 90
        {"\xF4\x8F\xBF\xBF", 0, "\xF4\x8F\xBF\xBF"},
        {"\xE4\xB8" "A", 0, "\xC3\xA4\xC2\xB8" "a"},                       // cut short
        {"\xC1\x81", 0, "\xC3\xA1\xC2\x81"},                              // C1 leads nothing
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(c.expected, lowerWordStr(c.value, out)) << c.value;
        EXPECT_EQ(c.out, out) << c.value;
    }
}

TEST(WordRules, MaskReplacesEverySpecialCharacter) {
    EXPECT_EQ("a＋b▼（c）", mask("a+b (c)"));
    EXPECT_EQ("x▼y", mask("x\u3000y"));
    EXPECT_EQ("plain中文", mask("plain中文"));
    for (const auto& special : kSpecials) {
        EXPECT_EQ(std::string("a") + special[1] + "b", mask(std::string("a") + special[0] + "b")) << special[0];
    }
}

// Masking is what turns values like "C++ (2)" into exact-match terms; other
// separators must still be refused.
TEST(WordRules, MaskedSpecialCharactersPassButOtherSeparatorsStillFail) {
    std::string all = "Az09";
    for (const auto& special : kSpecials) all += special[0];
    EXPECT_EQ(kErrIllegalCharacter, checkWordStr(all));
    EXPECT_EQ(0, checkWordStr(mask(all)));
    EXPECT_EQ(kErrIllegalCharacter, checkWordStr(mask("a\tb")));
    EXPECT_EQ(kErrIllegalCharacter, checkWordStr(mask("a\nb")));
    EXPECT_EQ(kErrIllegalCharacter, checkWordStr(mask("a\u00A0b")));
}

TEST(WordRules, SplitCharsGivesOneUnitPerStringWithoutLineEndsAndTabs) {
    EXPECT_EQ((Words{u"a", u"b", u"c"}), split(u"ab\r\nc", false));
    EXPECT_EQ((Words{u"a", u"\u25BC", u"b"}), split(u"a\u25BCb", false));
    EXPECT_EQ((Words{u"x", u" ", u"y"}), split(u"\tx y\t", false));  // not masked here
    EXPECT_EQ(Words{}, split(u"", false));
    EXPECT_EQ(Words{}, split(u"\r\n\t", false));

    Words list{u"kept"};
    splitChars(*getWordSegmenter(), u"z", list);
    EXPECT_EQ((Words{u"kept", u"z"}), list);
}

TEST(WordRules, SplitWordsCutsAtSeparatorsAfterMasking) {
    struct Case {
        std::u16string value;
        Words words;
    };
    const Case cases[] = {
        {u"hello world", {u"hello", u"world"}},
        {u"  x  ", {u"x"}},
        {u"   ", {}},
        {u"\r\n\t\u3000", {}},
        {u"a+b", {u"a\uFF0Bb"}},
        {u"", {u""}},
        {u"one", {u"one"}},
        {u" a", {u"a"}},
        {u"a\r\nb\tc\u3000d", {u"a", u"b", u"c", u"d"}},
        {u"a\u25BC\u25BCb", {u"a", u"b"}},
        {u"f(x) y", {u"f\uFF08x\uFF09", u"y"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.words, split(c.value, true)) << u8(c.value);
    }
}

// A character outside the BMP is two units: both rules cut it in two, and the terms that
// indexing (splitChars + normalizeWordStr) and searching (splitWords + lowerWordStr per
// unit) make of the halves must be the same distinct terms.
TEST(WordRules, SurrogatePairsGiveTheSameTwoTermsInIndexAndSearch) {
    const std::u16string value = u"x\U0001F600";
    ASSERT_EQ(3u, value.size());

    std::vector<std::string> indexTerms;
    for (const std::u16string& unit : split(value, false)) {
        std::string term;
        ASSERT_EQ(0, normalizeWordStr(wideToUtf8(unit), term));
        indexTerms.push_back(term);
    }
    std::vector<std::string> searchTerms;
    for (const std::u16string& word : split(value, true)) {
        for (char16_t unit : word) {
            std::string term;
            ASSERT_EQ(0, lowerWordStr(wideToUtf8(std::u16string(1, unit)), term));
            searchTerms.push_back(term);
        }
    }
    ASSERT_EQ(3u, indexTerms.size());
    EXPECT_EQ(indexTerms, searchTerms);
    EXPECT_EQ("\xED\xA0\xBD", indexTerms[1]);
    EXPECT_EQ("\xED\xB8\x80", indexTerms[2]);
}

TEST(WordRules, TrimSpacesRemovesOnlyBlanksAtBothEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {"  a b  ", "a b"}, {"\ta ", "\ta"}, {"   ", ""}, {"", ""}, {"x", "x"}, {" \n ", "\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, trimSpaces(c.first)) << c.first;
}

// Racing first users must all get the one object; destroying it must not free it under a
// holder, and the next use builds a fresh one.
TEST(WordSegmenterLifecycle, BuiltOnceUnderRaceAndRebuiltAfterDestroy) {
    destroyWordSegmenter();
    constexpr int kThreads = 8;
    std::vector<std::shared_ptr<const WordSegmenter>> seen(kThreads);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (!go.load()) std::this_thread::yield();
            seen[t] = getWordSegmenter();
        });
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return ready.load() == kThreads; }));
    go = true;
    for (std::thread& thread : threads) thread.join();
    for (const auto& segmenter : seen) EXPECT_EQ(seen[0], segmenter);

    std::shared_ptr<const WordSegmenter> held = seen[0];
    seen.clear();
    destroyWordSegmenter();
    EXPECT_TRUE(held->isWordSeparator(u'\t'));
    EXPECT_EQ(u'\uFF0B', held->mask(u'+'));
    auto rebuilt = getWordSegmenter();
    EXPECT_NE(held, rebuilt);
    EXPECT_EQ(rebuilt, getWordSegmenter());
}

}  // namespace
