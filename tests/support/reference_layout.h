// The document layout's text rules written out the plain way, one UTF-16 unit or code point
// at a time and without the engine's tables: the reference that the layout test and the
// writer benchmark hold the engine's index against.
#ifndef QUARNIX_TESTS_SUPPORT_REFERENCE_LAYOUT_H
#define QUARNIX_TESTS_SUPPORT_REFERENCE_LAYOUT_H

#include <lz4.h>
#include <lz4hc.h>
#include <xapian.h>

#include <map>
#include <string>
#include <vector>

#include "os/text_convert.h"

namespace referencelayout {

inline char16_t mask(char16_t unit) {
    static const std::u16string kAsciiSpecials = u"[]{}():&|%^+-~!\"'*.";
    if (unit == u' ' || unit == 0x3000) return 0x25BC;
    if (unit < 0x80 && kAsciiSpecials.find(unit) != std::u16string::npos) return static_cast<char16_t>(unit + 0xFEE0);
    return unit;
}

inline bool isWordChar(unsigned c) {
    switch (Xapian::Unicode::get_category(c)) {
        case Xapian::Unicode::SPACE_SEPARATOR:
        case Xapian::Unicode::LINE_SEPARATOR:
        case Xapian::Unicode::PARAGRAPH_SEPARATOR:
        case Xapian::Unicode::CONTROL:
            return false;
        default:
            // The special characters are the ones masking changes.
            return c > 0xFFFF || mask(static_cast<char16_t>(c)) == c;
    }
}

inline std::string trim(const std::string& value) {
    size_t end = value.find_last_not_of(' ');
    if (end == std::string::npos) return std::string();
    size_t begin = value.find_first_not_of(' ');
    return value.substr(begin, end - begin + 1);
}

inline std::string maskText(const std::string& text) {
    std::u16string wide = utf8ToWide(text);
    for (char16_t& unit : wide) unit = mask(unit);
    return wideToUtf8(wide);
}

// Whole value: lower-cased word characters up to the first other one.
inline std::string wholeTerm(const std::string& text) {
    std::string out;
    for (Xapian::Utf8Iterator it(text); it != Xapian::Utf8Iterator() && isWordChar(*it); ++it) {
        Xapian::Unicode::append_utf8(out, Xapian::Unicode::tolower(*it));
    }
    return out;
}

inline std::string lower(const std::string& text) {
    std::string out;
    for (Xapian::Utf8Iterator it(text); it != Xapian::Utf8Iterator(); ++it) {
        Xapian::Unicode::append_utf8(out, Xapian::Unicode::tolower(*it));
    }
    return out;
}

// One positional term per UTF-16 unit of text (even half of a surrogate pair): CR, LF and
// TAB take no position, other separators a position but no term.
inline void addSegmentTerms(Xapian::Document& doc, const std::string& prefix, const std::string& text) {
    std::string term = prefix;
    Xapian::termpos position = 0;
    for (char16_t unit : utf8ToWide(text)) {
        if (unit == u'\r' || unit == u'\n' || unit == u'\t') continue;
        ++position;
        const char16_t masked = mask(unit);
        if (!isWordChar(masked)) continue;
        term.resize(prefix.size());
        Xapian::Unicode::append_utf8(term, Xapian::Unicode::tolower(masked));
        doc.add_posting(term, position);
    }
}

// What the wdf of a gram term says follows the gram: a letter a-z by its place in
// "etaoinshrdlcumwfgypbvkjxqz" modulo 6, any other code point by its value modulo 6, and
// 6 for a separator or the end of the value.
inline unsigned followerBin(unsigned code) {
    static const std::string kByFrequency = "etaoinshrdlcumwfgypbvkjxqz";
    const size_t rank = code < 0x80 ? kByFrequency.find(static_cast<char>(code)) : std::string::npos;
    return rank != std::string::npos ? static_cast<unsigned>(rank % 6) : code % 6;
}

// The n-gram layout of a masked segmented value: a term per word unit and per three
// consecutive ones (CR, LF and TAB are skipped; the masked space and the other
// separators end a run) whose wdf names the followerBin of each unit that follows it
// somewhere, and the value's sequence (word units lower-cased, the masked space as 0xFE,
// other separators as 0xFF) appended to the field's sequence slot after its
// length-prefixed prefix. Each run of four or more letters, marks and digits (at most
// 32 bytes) is also a boolean word term: the prefix, 0xFE and the run, where that stays
// within 245 bytes.
inline void addNgramTerms(Xapian::Document& doc, const std::string& prefix, const std::string& maskedText) {
    std::map<std::string, Xapian::termcount> followers;
    std::vector<std::string> waiting;  // the grams that end at the last unit
    auto follow = [&](unsigned bin) {
        for (const std::string& gram : waiting) followers[gram] |= Xapian::termcount{1} << bin;
        waiting.clear();
    };
    std::string sequence;
    std::vector<std::string> run;
    std::string word;
    size_t wordUnits = 0;
    auto addWord = [&] {
        if (wordUnits >= 4 && word.size() <= 32 && prefix.size() + 1 + word.size() <= 245) {
            doc.add_boolean_term(prefix + '\xfe' + word);
        }
        word.clear();
        wordUnits = 0;
    };
    for (char16_t unit : utf8ToWide(maskedText)) {
        if (unit == u'\r' || unit == u'\n' || unit == u'\t') continue;
        if (unit == 0x25BC || !isWordChar(unit)) {
            sequence += unit == 0x25BC ? '\xfe' : '\xff';
            addWord();
            run.clear();
            follow(6);
            continue;
        }
        std::string lowered;
        const unsigned code = Xapian::Unicode::tolower(unit);
        follow(followerBin(code));
        Xapian::Unicode::append_utf8(lowered, code);
        sequence += lowered;
        const Xapian::Unicode::category category = Xapian::Unicode::get_category(code);
        if (category >= Xapian::Unicode::UPPERCASE_LETTER && category <= Xapian::Unicode::OTHER_NUMBER) {
            word += lowered;
            ++wordUnits;
        } else {
            addWord();
        }
        waiting.push_back(prefix + lowered);
        run.push_back(lowered);
        const size_t n = run.size();
        if (n >= 3) waiting.push_back(prefix + run[n - 3] + run[n - 2] + run[n - 1]);
    }
    follow(6);
    for (const auto& [gram, bins] : followers) {
        // 0 for all seven bins, 1 + b for bin b alone, else 8 + the bins as bits.
        Xapian::termcount wdf = 8 + bins;
        for (unsigned b = 0; b < 7; ++b) {
            if (bins == Xapian::termcount{1} << b) wdf = 1 + b;
        }
        doc.add_term(gram, bins == 127 ? 0 : wdf);
    }
    addWord();
    auto appendLength = [](std::string& out, size_t length) {
        for (; length >= 0x80; length >>= 7) out += static_cast<char>(0x80 | (length & 0x7F));
        out += static_cast<char>(length);
    };
    // Each field's own slot: 0xFFFE0000 and the low 16 bits of the prefix's FNV-1a hash.
    uint32_t hash = 2166136261u;
    for (unsigned char c : prefix) hash = (hash ^ c) * 16777619u;
    const Xapian::valueno kSequenceSlot = 0xFFFE0000u + (hash & 0xFFFFu);
    std::string value = doc.get_value(kSequenceSlot);
    appendLength(value, prefix.size());
    value += prefix;
    // From 128 bytes on, 0xFD, the length and an LZ4 block (high compression, level 4), where
    // that spares an eighth.
    std::string stored = sequence;
    if (sequence.size() >= 128) {
        std::string block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(sequence.size()))), '\0');
        block.resize(static_cast<size_t>(LZ4_compress_HC(sequence.data(), &block[0], static_cast<int>(sequence.size()),
                                                         static_cast<int>(block.size()), 4)));
        std::string packed = "\xfd";
        appendLength(packed, sequence.size());
        packed += block;
        if (packed.size() <= sequence.size() - sequence.size() / 8) stored = packed;
    }
    appendLength(value, stored.size());
    value += stored;
    doc.add_value(kSequenceSlot, value);
}

}  // namespace referencelayout

#endif
