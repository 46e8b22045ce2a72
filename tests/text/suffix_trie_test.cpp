#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quarnix.h"

namespace {

using Found = std::pair<int, std::u16string>;
using Patterns = std::vector<std::u16string>;

CSuffixTrie makeTrie(const Patterns& patterns) {
    CSuffixTrie trie;
    for (const auto& pattern : patterns) trie.AddString(pattern);
    trie.BuildTreeIndex();
    return trie;
}

Found first(const CSuffixTrie& trie, const std::u16string& text) {
    CSuffixTrie::_DataFound found = trie.SearchAhoCorasik(text);
    return {found.position, found.found};
}

std::vector<Found> all(const CSuffixTrie& trie, const std::u16string& text) {
    std::vector<Found> result;
    for (const auto& found : trie.SearchAhoCorasikMultiple(text)) result.emplace_back(found.position, found.found);
    return result;
}

TEST(SuffixTrie, SearchAhoCorasikReportsTheFirstMatchOfTheNodeReached) {
    struct Case {
        Patterns patterns;
        std::u16string text;
        Found expected;
    };
    const Case cases[] = {
        {{u"he", u"she", u"his", u"hers"}, u"ushers", {1, u"she"}},
        {{u"ab"}, u"aab", {1, u"ab"}},              // the second a is tried again from the root
        {{u"abd", u"bc"}, u"abc", {1, u"bc"}},      // failure link from ab to b
        {{u"abcd", u"bc"}, u"abcx", {0, u""}},      // bc is only a suffix of the path abc
        {{u"us"}, u"ushers", {0, u"us"}},
        {{u"a"}, u"", {0, u""}},
        {{}, u"anything", {0, u""}},
        {{u"\U0001F600"}, u"x\U0001F600", {1, u"\U0001F600"}},  // code units, not code points
        {{u"Ab"}, u"ab", {0, u""}},                 // no case folding
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, first(makeTrie(c.patterns), c.text)) << testing::PrintToString(c.patterns);
    }
}

TEST(SuffixTrie, SearchAhoCorasikMultipleRestartsOneAfterEachFailedWalk) {
    struct Case {
        Patterns patterns;
        std::u16string text;
        std::vector<Found> expected;
    };
    const Case cases[] = {
        {{u"a", u"ac"}, u"aac", {{0, u"a"}, {1, u"a"}, {1, u"ac"}}},
        {{u"abc", u"b"}, u"abc", {{0, u"abc"}}},  // the walk from 0 reaches the end first
        {{u"b"}, u"bbb", {{0, u"b"}, {1, u"b"}, {2, u"b"}}},
        {{u"ab"}, u"aab", {{1, u"ab"}}},
        {{u"he", u"she", u"hers"}, u"ushers", {{1, u"she"}, {2, u"he"}, {2, u"hers"}}},
        {{u"x"}, u"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, all(makeTrie(c.patterns), c.text)) << testing::PrintToString(c.patterns);
    }
}

TEST(SuffixTrie, FindStringMatchesEveryNonEmptyPrefix) {
    CSuffixTrie trie = makeTrie({u"abc"});
    EXPECT_TRUE(trie.FindString(u"ab"));
    EXPECT_TRUE(trie.FindString(u"abc"));
    EXPECT_FALSE(trie.FindString(u""));
    EXPECT_FALSE(trie.FindString(u"abcd"));
    EXPECT_FALSE(trie.FindString(u"b"));
}

TEST(SuffixTrie, AddStringIgnoresEmptyAndOverlongPatternsAndListsInUnitOrder) {
    CSuffixTrie trie;
    trie.AddString(u"b");
    trie.AddString(u"ab");
    trie.AddString(u"a");
    trie.AddString(u"");
    trie.AddString(std::u16string(65536, u'z'));
    EXPECT_EQ((Patterns{u"a", u"ab", u"b"}), trie.GetAllStringsVector());
    EXPECT_EQ((std::set<std::u16string>{u"a", u"ab", u"b"}), trie.GetAllStringsSet());
    EXPECT_FALSE(trie.FindString(u"z"));
}

TEST(SuffixTrie, DeleteStringRemovesOnlyWhatNoOtherPatternNeeds) {
    CSuffixTrie trie = makeTrie({u"ab", u"abc", u"x"});
    trie.DeleteString(u"abc");
    EXPECT_TRUE(trie.FindString(u"ab"));
    EXPECT_FALSE(trie.FindString(u"abc"));
    EXPECT_EQ((Patterns{u"ab", u"x"}), trie.GetAllStringsVector());

    trie = makeTrie({u"ab", u"abc"});
    trie.DeleteString(u"ab");  // only the end mark goes
    EXPECT_TRUE(trie.FindString(u"ab"));
    EXPECT_EQ(Patterns{u"abc"}, trie.GetAllStringsVector());

    trie.DeleteString(u"missing");
    trie.DeleteString(u"a");  // a prefix that is no pattern
    trie.DeleteString(u"");
    EXPECT_EQ(Patterns{u"abc"}, trie.GetAllStringsVector());

    trie.DeleteString(u"abc");
    EXPECT_TRUE(trie.GetAllStringsVector().empty());
    EXPECT_FALSE(trie.FindString(u"a"));
}

// The link of xab leads to ab; deleting ab frees that node. A search before the next
// BuildTreeIndex must not follow the link into freed memory (the sanitizer build catches
// that) and must find what a freshly built trie finds.
TEST(SuffixTrie, SearchAfterDeleteNeverFollowsAFreedNode) {
    CSuffixTrie trie = makeTrie({u"xabc", u"ab", u"ay"});
    trie.DeleteString(u"ab");
    CSuffixTrie fresh = makeTrie({u"xabc", u"ay"});
    for (const std::u16string text : {u"xabay", u"xabd", u"xabc", u"xaay"}) {
        EXPECT_EQ(first(fresh, text), first(trie, text)) << std::string(text.begin(), text.end());
    }
    EXPECT_EQ((Found{3, u"ay"}), first(trie, u"xabay"));
}

TEST(SuffixTrie, CopiesAreDeepAndCarryBuiltLinks) {
    CSuffixTrie original;
    original.AddString(u"abd");
    original.AddString(u"bc");  // no BuildTreeIndex: the copy builds its own links

    CSuffixTrie copy(original);
    CSuffixTrie assigned = makeTrie({u"old"});
    assigned = original;
    original.DeleteString(u"bc");
    original.AddString(u"zzz");

    for (const CSuffixTrie* trie : {&copy, &assigned}) {
        EXPECT_EQ((Patterns{u"abd", u"bc"}), trie->GetAllStringsVector());
        EXPECT_EQ((Found{1, u"bc"}), first(*trie, u"abc"));
    }
    EXPECT_EQ((Patterns{u"abd", u"zzz"}), original.GetAllStringsVector());

    CSuffixTrie& self = assigned;
    assigned = self;
    EXPECT_EQ((Patterns{u"abd", u"bc"}), assigned.GetAllStringsVector());
}

TEST(SuffixTrie, ClearLeavesAnEmptyUsableTrie) {
    CSuffixTrie trie = makeTrie({u"a", u"bc"});
    trie.Clear();
    EXPECT_TRUE(trie.GetAllStringsVector().empty());
    EXPECT_FALSE(trie.FindString(u"a"));
    EXPECT_EQ((Found{0, u""}), first(trie, u"abc"));
    trie.AddString(u"c");
    trie.BuildTreeIndex();
    EXPECT_EQ((Found{2, u"c"}), first(trie, u"abc"));
}

// A pattern of the largest length is a chain of 65535 nodes: building, copying, listing,
// searching and freeing it must not recurse once per node.
TEST(SuffixTrie, LongestPatternWorksWithoutExhaustingTheStack) {
    const std::u16string longest(65535, u'a');
    CSuffixTrie trie;
    trie.AddString(longest);
    trie.AddString(u"ab");
    trie.BuildTreeIndex();
    CSuffixTrie copy(trie);
    EXPECT_TRUE((Found{0, longest}) == first(copy, longest));  // no 64K-character failure message
    // From depth 65534 the mismatch follows the whole chain of links down to a.
    EXPECT_EQ((Found{65533, u"ab"}), first(copy, std::u16string(65534, u'a') + u"b"));
    EXPECT_EQ(2u, copy.GetAllStringsVector().size());
    copy.DeleteString(longest);
    EXPECT_EQ(Patterns{u"ab"}, copy.GetAllStringsVector());
}

// A literal model of the search rules: nodes are their paths, the failure link is the
// longest proper suffix that is a path (none below depth 2), and the path is kept as a
// string and cut when a link is followed.
class ReferenceTrie {
public:
    explicit ReferenceTrie(const std::set<std::u16string>& patterns) : m_patterns(patterns) {
        for (const auto& pattern : patterns) {
            for (size_t n = 1; n <= pattern.size(); ++n) m_paths.insert(pattern.substr(0, n));
        }
    }

    Found first(const std::u16string& text) const {
        std::u16string path;
        for (size_t i = 0; i < text.size(); ++i) {
            for (;;) {
                if (m_paths.count(path + text[i])) {
                    path += text[i];
                    break;
                }
                if (path.empty()) break;
                path = failure(path);
            }
            if (m_patterns.count(path)) return {static_cast<int>(i - path.size() + 1), path};
        }
        return {0, u""};
    }

    std::vector<Found> all(const std::u16string& text) const {
        std::vector<Found> result;
        std::u16string path;
        for (size_t i = 0; i < text.size(); ++i) {
            if (m_paths.count(path + text[i])) {
                path += text[i];
            } else if (!path.empty()) {
                i -= path.size();
                path.clear();
            }
            if (m_patterns.count(path)) result.emplace_back(static_cast<int>(i - path.size() + 1), path);
        }
        return result;
    }

private:
    std::u16string failure(const std::u16string& path) const {
        for (size_t drop = 1; path.size() >= 2 && drop < path.size(); ++drop) {
            if (m_paths.count(path.substr(drop))) return path.substr(drop);
        }
        return u"";
    }

    std::set<std::u16string> m_patterns;
    std::set<std::u16string> m_paths;
};

std::u16string randomText(std::mt19937& random, size_t maxLength) {
    std::u16string text(random() % (maxLength + 1), u'a');
    for (char16_t& c : text) c = static_cast<char16_t>(u'a' + random() % 3);
    return text;
}

// Small alphabets make many overlapping patterns, which is where failure links go wrong.
TEST(SuffixTrie, AgreesWithTheLiteralModelOnRandomPatternSets) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 300; ++round) {
        std::set<std::u16string> patterns;
        CSuffixTrie trie;
        for (int p = 0; p < 6; ++p) {
            std::u16string pattern = randomText(random, 5);
            trie.AddString(pattern);
            if (!pattern.empty()) patterns.insert(pattern);
        }
        trie.BuildTreeIndex();
        if (round % 2 == 1 && !patterns.empty()) {
            // Deleting rebuilds the links itself.
            auto victim = std::next(patterns.begin(), static_cast<long>(random() % patterns.size()));
            trie.DeleteString(*victim);
            patterns.erase(victim);
        }
        ReferenceTrie reference(patterns);
        ASSERT_EQ(Patterns(patterns.begin(), patterns.end()), trie.GetAllStringsVector());
        for (int t = 0; t < 10; ++t) {
            std::u16string text = randomText(random, 12);
            ASSERT_EQ(reference.first(text), first(trie, text)) << "round " << round;
            ASSERT_EQ(reference.all(text), all(trie, text)) << "round " << round;
        }
    }
}

}  // namespace
