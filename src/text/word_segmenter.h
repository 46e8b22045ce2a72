// The process-wide tables of the splitting and masking rules.
#ifndef QUARNIX_TEXT_WORD_SEGMENTER_H
#define QUARNIX_TEXT_WORD_SEGMENTER_H

#include <memory>
#include <string>

// Word separators, dropped characters and the replacement of every special character.
// Read-only once built, so any number of threads may share one.
class WordSegmenter {
public:
    WordSegmenter();
    WordSegmenter(const WordSegmenter&) = delete;
    WordSegmenter& operator=(const WordSegmenter&) = delete;

    // U+25BC, CR, LF, TAB.
    bool isWordSeparator(char16_t unit) const { return unit == 0x25BC || isDropped(unit); }
    // CR, LF, TAB: left out when a value is cut into characters.
    bool isDropped(char16_t unit) const { return unit == u'\r' || unit == u'\n' || unit == u'\t'; }
    // The replacement of a special character, or the unit itself.
    char16_t mask(char16_t unit) const {
        if (unit < 0x80) return m_asciiReplacements[unit];
        return unit == 0x3000 ? m_ideographicSpaceReplacement : unit;
    }
    // Every unit of text replaced by its mask.
    void maskInPlace(std::u16string& text) const;

private:
    // Every special character but the ideographic space is ASCII: a direct table, since
    // masking runs on every unit of every indexed value.
    char16_t m_asciiReplacements[0x80];
    char16_t m_ideographicSpaceReplacement = 0x3000;
};

// The shared segmenter, built by the first caller; concurrent first callers get the one
// same object. A caller keeps the returned pointer for as long as it uses the segmenter,
// so destroyWordSegmenter never frees it under a running user.
std::shared_ptr<const WordSegmenter> getWordSegmenter();

// Drops the process's reference (engine shut-down); the next getWordSegmenter builds
// a new one.
void destroyWordSegmenter();

#endif
