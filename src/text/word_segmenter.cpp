#include "text/word_segmenter.h"

#include <mutex>

#include "text/masked_chars.h"

WordSegmenter::WordSegmenter()
    : m_wordSeparators{0x25BC, u'\r', u'\n', u'\t'}, m_droppedChars{u'\r', u'\n', u'\t'} {
    for (const SpecialChar& special : kSpecialChars) m_replacements.emplace(special.character, special.replacement);
}

char16_t WordSegmenter::mask(char16_t unit) const {
    auto it = m_replacements.find(unit);
    return it == m_replacements.end() ? unit : it->second;
}

void WordSegmenter::maskInPlace(std::u16string& text) const {
    for (char16_t& unit : text) unit = mask(unit);
}

namespace {

std::mutex g_segmenterLock;
std::shared_ptr<const WordSegmenter> g_segmenter;  // guarded by g_segmenterLock

}  // namespace

std::shared_ptr<const WordSegmenter> getWordSegmenter() {
    std::lock_guard<std::mutex> guard(g_segmenterLock);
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
