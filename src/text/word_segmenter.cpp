/*
 * Turns the special character list into a direct lookup table at construction, then shares one
 * instance, built on first request under a mutex, until it is dropped.
 */
#include "text/word_segmenter.h"

#include <mutex>

#include "text/masked_chars.h"

namespace {

constexpr bool asciiOrIdeographicSpace() {
    for (const SpecialChar& special : kSpecialChars) {
        // An entry such as U+00A0 would stop the build, because mask() would return it unchanged.
        if (special.character >= 0x80 && special.character != 0x3000) return false;
    }
    return true;
}
static_assert(asciiOrIdeographicSpace(), "mask() looks up ASCII and U+3000 only");

}  // namespace

WordSegmenter::WordSegmenter() {
    // The array has no initializer, so each entry first maps to itself and the next loop overrides
    // the special ones.
    for (char16_t unit = 0; unit < 0x80; ++unit) m_asciiReplacements[unit] = unit;
    for (const SpecialChar& special : kSpecialChars) {
        if (special.character < 0x80) {
            m_asciiReplacements[special.character] = special.replacement;
        } else if (special.character == 0x3000) {
            m_ideographicSpaceReplacement = special.replacement;
        }
    }
}

void WordSegmenter::maskInPlace(std::u16string& text) const {
    // One unit gives one unit, so the length stays and surrogates pass unchanged.
    for (char16_t& unit : text) unit = mask(unit);
}

namespace {

std::mutex g_segmenterLock;
std::shared_ptr<const WordSegmenter> g_segmenter;  // guarded by g_segmenterLock

}  // namespace

std::shared_ptr<const WordSegmenter> getWordSegmenter() {
    std::lock_guard<std::mutex> guard(g_segmenterLock);
    // If construction throws, the pointer stays null and the next call tries again.
    if (!g_segmenter) g_segmenter = std::make_shared<const WordSegmenter>();
    return g_segmenter;
}

void destroyWordSegmenter() {
    std::shared_ptr<const WordSegmenter> dropped;
    {
        std::lock_guard<std::mutex> guard(g_segmenterLock);
        dropped.swap(g_segmenter);
    }
    // A user still holding it frees it when done; otherwise it goes here, outside the lock.
}
