// findBytes answers what memmem answers: at the edges of both strings and of the blocks
// it tests at once, for needles of every short length, bytes above 0x7F, and at random.
#include "text/byte_search.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>

namespace {

const char* byMemmem(const std::string& haystack, const std::string& needle) {
    return static_cast<const char*>(memmem(haystack.data(), haystack.size(), needle.data(), needle.size()));
}

void expectSame(const std::string& haystack, const std::string& needle) {
    const char* expected = byMemmem(haystack, needle);
    const char* found = findBytes(haystack.data(), haystack.size(), needle.data(), needle.size());
    EXPECT_EQ(expected ? expected - haystack.data() : -1, found ? found - haystack.data() : -1)
        << "needle '" << needle << "' in '" << haystack << "'";
}

}  // namespace

TEST(FindBytes, AnswersAsMemmemAtTheEdges) {
    struct Case {
        std::string haystack;
        std::string needle;
    };
    const std::string pad(40, '.');
    const Case cases[] = {
        {"", ""},
        {"abc", ""},
        {"", "a"},
        {"ab", "abc"},
        {"abc", "abc"},
        {"xabc", "abc"},
        {"abcx", "abc"},
        {"aab", "ab"},
        {"abab", "bab"},
        {"aaaaaaaaaaaaaaaaaaaaaaab", "aab"},
        {"axxxxbaxxxb", "axxxb"},  // first and last byte fit, the middle does not
        {pad + "device", "device"},
        {pad.substr(0, 15) + "device" + pad, "device"},
        {pad.substr(0, 16) + "device" + pad, "device"},
        {pad.substr(0, 17) + "device", "device"},
        {pad + "devic", "device"},
        {"\xc3\xa9t\xc3\xa9\xff\xfe\xc3\xa9", "\xfe\xc3\xa9"},
        {"x\xff", "\xff"},
        {std::string("a\0b\0c", 5), std::string("\0c", 2)},
    };
    for (const Case& c : cases) expectSame(c.haystack, c.needle);
}

TEST(FindBytes, AnswersAsMemmemAtRandom) {
    std::mt19937 random(3);
    // Few distinct bytes, so that near matches abound.
    const std::string alphabet = "ab\xff";
    auto text = [&](size_t size) {
        std::string out;
        for (size_t i = 0; i < size; ++i) out += alphabet[random() % alphabet.size()];
        return out;
    };
    for (int round = 0; round < 3000; ++round) {
        const std::string haystack = text(random() % 70);
        std::string needle = text(1 + random() % 6);
        // Half of the needles are taken from the haystack.
        if (round % 2 && haystack.size() >= needle.size()) {
            needle = haystack.substr(random() % (haystack.size() - needle.size() + 1), needle.size());
        }
        expectSame(haystack, needle);
    }
}
