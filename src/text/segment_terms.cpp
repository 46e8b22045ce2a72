#include "text/segment_terms.h"

#include <utility>

#include "base/error_codes.h"
#include "os/text_convert.h"
#include "text/word_rules.h"

SegmentTerms::SegmentTerms(std::shared_ptr<const WordSegmenter> segmenter, std::string prefix)
    : m_segmenter(std::move(segmenter)), m_prefix(std::move(prefix)) {}

const SegmentTerms::Entry& SegmentTerms::fill(char16_t unit) {
    std::unique_ptr<Page>& page = m_pages[unit >> 8];
    if (!page) page.reset(new Page());
    Entry& entry = (*page)[unit & 0xFF];
    if (m_segmenter->isDropped(unit)) {
        entry.kind = Kind::kDropped;
        return entry;
    }
    // Masking is per unit, and a masked unit masks to itself, so masked and unmasked text
    // give the same terms.
    std::string lower;
    const std::string character = wideToUtf8(std::u16string(1, m_segmenter->mask(unit)));
    if (normalizeWordStr(character, lower) == kOk && !lower.empty()) {
        entry.kind = Kind::kTerm;
        entry.term = m_prefix + lower;
    } else {
        entry.kind = Kind::kNoTerm;
    }
    return entry;
}
