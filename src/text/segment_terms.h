// The terms of a segmented field, made once per UTF-16 unit instead of once per character
// of every value: a segmented value gives one term per unit, so a mailbox repeats a few
// thousand distinct units millions of times.
#ifndef QUARNIX_TEXT_SEGMENT_TERMS_H
#define QUARNIX_TEXT_SEGMENT_TERMS_H

#include <array>
#include <memory>
#include <string>

#include "text/word_segmenter.h"

// Terms of one field prefix, filled lazily by the word rules themselves (masking, the
// word-character test, lower-casing, the UTF-16 conversion of lone surrogates), so that
// every unit gives exactly the term a straight application of those rules gives. Not
// thread-safe: one writer owns each table.
class SegmentTerms {
public:
    enum class Kind : unsigned char {
        kUnknown,  // not looked at yet
        kDropped,  // CR, LF, TAB: no term and no position
        kNoTerm,   // a separator: no term, but it takes a position
        kTerm,     // term holds prefix + the lower-cased masked unit
    };
    struct Entry {
        Kind kind = Kind::kUnknown;
        std::string term;
    };

    SegmentTerms(std::shared_ptr<const WordSegmenter> segmenter, std::string prefix);
    SegmentTerms(const SegmentTerms&) = delete;
    SegmentTerms& operator=(const SegmentTerms&) = delete;

    const Entry& lookup(char16_t unit) {
        const std::unique_ptr<Page>& page = m_pages[unit >> 8];
        if (page) {
            const Entry& entry = (*page)[unit & 0xFF];
            if (entry.kind != Kind::kUnknown) return entry;
        }
        return fill(unit);
    }

private:
    // Pages of 256 units, made on first use: most text touches a handful of them.
    using Page = std::array<Entry, 256>;
    const Entry& fill(char16_t unit);

    std::shared_ptr<const WordSegmenter> m_segmenter;
    std::string m_prefix;
    std::array<std::unique_ptr<Page>, 256> m_pages;
};

#endif
