// The trie driven by a script of adds, deletes and searches over a four-letter alphabet,
// checked against a set of patterns: the stored patterns, prefix lookups and every match
// a search reports.
#include <set>
#include <string>

#include "fuzz/fuzz_target.h"
#include "quarnix.h"

namespace {

// A short string over 'a'..'c' and one character outside the BMP's ASCII, from the input.
std::u16string takeString(const uint8_t*& data, const uint8_t* end) {
    std::u16string text;
    if (data == end) return text;
    // The length byte is taken modulo 8, so a string has at most seven letters: a byte of 10 asks
    // for two. The loop also stops at the end of the input, so a script cut off in the middle
    // gives a shorter string instead of a read past the buffer.
    const size_t length = *data++ % 8;
    static const char16_t kLetters[] = {u'a', u'b', u'c', u'\xe9'};
    for (size_t i = 0; i < length && data != end; ++i) text.push_back(kLetters[*data++ % 4]);
    return text;
}

// The slow reference for FindString. With only "abc" stored, "ab" and "abc" hold and "bc" does
// not. A pattern shorter than the text cannot compare equal, and the empty text is a prefix of
// nothing here.
bool isPrefixOfStored(const std::set<std::u16string>& model, const std::u16string& text) {
    if (text.empty()) return false;
    for (const std::u16string& pattern : model)
        if (pattern.compare(0, text.size(), text) == 0) return true;
    return false;
}

void checkMatch(const std::set<std::u16string>& model, const std::u16string& text,
                const CSuffixTrie::_DataFound& match) {
    if (match.found.empty()) return;
    fuzz::require(model.count(match.found) == 1, "a match is not a stored pattern");
    // The sign is tested before the cast, because a negative position would turn into a huge
    // offset and make compare throw instead of reporting the message.
    fuzz::require(match.position >= 0 && text.compare(static_cast<size_t>(match.position), match.found.size(),
                                                      match.found) == 0,
                  "a match is not in the text where reported");
}

bool containsStored(const std::set<std::u16string>& model, const std::u16string& text) {
    for (const std::u16string& pattern : model)
        if (text.find(pattern) != std::u16string::npos) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* at = data;
    const uint8_t* end = data + size;
    CSuffixTrie trie;
    std::set<std::u16string> model;
    // True only while the index is newer than the last add or delete; the single search in case 4
    // is skipped otherwise.
    bool built = false;
    while (at != end) {
        const uint8_t op = *at++ % 6;
        const std::u16string text = takeString(at, end);
        switch (op) {
            case 0:
                trie.AddString(text);
                // The empty pattern stays out of the model, so the final comparison also demands
                // that the trie stores nothing for it.
                if (!text.empty()) model.insert(text);
                built = false;
                break;
            case 1:
                trie.DeleteString(text);
                model.erase(text);
                built = false;
                break;
            case 2:
                fuzz::require(trie.FindString(text) == isPrefixOfStored(model, text), "FindString disagrees");
                break;
            case 3:
                trie.BuildTreeIndex();
                built = true;
                break;
            case 4:
                if (built) {
                    const CSuffixTrie::_DataFound match = trie.SearchAhoCorasik(text);
                    checkMatch(model, text, match);
                    if (!containsStored(model, text)) fuzz::require(match.found.empty(), "a match in a text without one");
                }
                break;
            case 5: {
                // Unlike case 4 this runs whatever the state of the index, so only the matches it
                // does report are checked.
                const std::vector<CSuffixTrie::_DataFound> matches = trie.SearchAhoCorasikMultiple(text);
                for (const CSuffixTrie::_DataFound& match : matches) checkMatch(model, text, match);
                if (!containsStored(model, text)) fuzz::require(matches.empty(), "matches in a text without one");
                break;
            }
        }
    }
    fuzz::require(trie.GetAllStringsSet() == model, "the stored patterns differ");
    // Copied after the whole script, so the copy is made from a trie that has been through its
    // deletes as well.
    CSuffixTrie copy(trie);
    fuzz::require(copy.GetAllStringsSet() == model, "a copy holds other patterns");
    return 0;
}
