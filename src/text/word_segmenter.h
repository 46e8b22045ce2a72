// The process-wide tables of the splitting and masking rules.
#ifndef QUARNIX_TEXT_WORD_SEGMENTER_H
#define QUARNIX_TEXT_WORD_SEGMENTER_H

#include <map>
#include <memory>
#include <set>
#include <string>

// Word separators, dropped characters and the replacement of every special character.
// Read-only once built, so any number of threads may share one.
class WordSegmenter {
public:
    WordSegmenter();
    WordSegmenter(const WordSegmenter&) = delete;
    WordSegmenter& operator=(const WordSegmenter&) = delete;

    // U+25BC, CR, LF, TAB.
    bool isWordSeparator(char16_t unit) const { return m_wordSeparators.count(unit) != 0; }
    // CR, LF, TAB: left out when a value is cut into characters.
    bool isDropped(char16_t unit) const { return m_droppedChars.count(unit) != 0; }
    // The replacement of a special character, or the unit itself.
    char16_t mask(char16_t unit) const;
    // Every unit of text replaced by its mask.
    void maskInPlace(std::u16string& text) const;

private:
    std::set<char16_t> m_wordSeparators;
    std::set<char16_t> m_droppedChars;
    std::map<char16_t, char16_t> m_replacements;
};

// The shared segmenter, built by the first caller; concurrent first callers get the one
// same object. A caller keeps the returned pointer for as long as it uses the segmenter,
// so destroyWordSegmenter never frees it under a running user.
std::shared_ptr<const WordSegmenter> getWordSegmenter();

// Drops the process's reference (engine shut-down); the next getWordSegmenter builds
// a new one.
void destroyWordSegmenter();

#endif
