/*
 * Decides which characters may stand in a word and applies that to whole values. Checking and
 * normalising walk UTF-8 by code point and ask isWordChar, while masking and splitting work on
 * UTF-16 units and leave the rules to the segmenter passed in.
 */
#include "text/word_rules.h"

#include <xapian.h>

#include "base/error_codes.h"
#include "os/text_convert.h"
#include "text/masked_chars.h"

bool isWordChar(unsigned codePoint) {
    // get_category reports code points from 0x110000 on as unassigned, not a separator.
    switch (Xapian::Unicode::get_category(codePoint)) {
        case Xapian::Unicode::SPACE_SEPARATOR:
        case Xapian::Unicode::LINE_SEPARATOR:
        case Xapian::Unicode::PARAGRAPH_SEPARATOR:
        case Xapian::Unicode::CONTROL:
            return false;
        default:
            return !isSpecialChar(codePoint);
    }
}

int checkWordStr(const std::string& value) {
    for (Xapian::Utf8Iterator it(value); it != Xapian::Utf8Iterator(); ++it) {
        if (!isWordChar(*it)) return kErrIllegalCharacter;
    }
    return 0;
}

// Must not be given the same string twice, since out is cleared before value is read. On an error
// out keeps the characters before the rejected one.
int normalizeWordStr(const std::string& value, std::string& out) {
    out.clear();
    for (Xapian::Utf8Iterator it(value); it != Xapian::Utf8Iterator(); ++it) {
        if (!isWordChar(*it)) return kErrIllegalCharacter;
        Xapian::Unicode::append_utf8(out, Xapian::Unicode::tolower(*it));
    }
    return 0;
}

int lowerWordStr(const std::string& value, std::string& out) {
    out.clear();
    for (Xapian::Utf8Iterator it(value); it != Xapian::Utf8Iterator(); ++it) {
        unsigned lower = Xapian::Unicode::tolower(*it);
        // Separators and special characters pass here, unlike in normalizeWordStr; a NUL lowers to
        // 0 and is refused.
        if (lower == 0) return kErrIllegalCharacter;
        Xapian::Unicode::append_utf8(out, lower);
    }
    return 0;
}

void maskSpecialChars(const WordSegmenter& segmenter, std::string& value) {
    // Every special character and its replacement is one UTF-16 unit, so masking the
    // wide form keeps positions.
    std::u16string wide = utf8ToWide(value);
    segmenter.maskInPlace(wide);
    value = wideToUtf8(wide);
}

void splitChars(const WordSegmenter& segmenter, const std::u16string& value, std::list<std::u16string>& list) {
    for (char16_t unit : value) {
        if (!segmenter.isDropped(unit)) list.emplace_back(1, unit);
    }
}

// With _ as a separator, _ab__cd gives ab and cd: the first pass stops at 0 and adds nothing, the
// next cuts 1 to 3, and the skip lands on 5. An empty value still gives one empty word, but one
// made only of separators gives none.
void splitWords(const WordSegmenter& segmenter, const std::u16string& value, std::list<std::u16string>& list) {
    std::u16string masked = value;
    segmenter.maskInPlace(masked);
    const size_t n = masked.size();
    size_t pos = 0;
    for (;;) {
        size_t sep = pos;
        while (sep < n && !segmenter.isWordSeparator(masked[sep])) ++sep;
        if (sep == n) {
            list.push_back(masked.substr(pos));
            return;
        }
        // Leading separators give no empty first word.
        if (sep != 0) list.push_back(masked.substr(pos, sep - pos));
        pos = sep + 1;
        while (pos < n && segmenter.isWordSeparator(masked[pos])) ++pos;
        // Trailing separators end here, before an empty last word could be added.
        if (pos == n) return;
    }
}

// Only U+0020 is trimmed, so tabs and line breaks stay.
std::string trimSpaces(const std::string& value) {
    size_t end = value.find_last_not_of(' ');
    if (end == std::string::npos) return std::string();
    size_t begin = value.find_first_not_of(' ');
    return value.substr(begin, end - begin + 1);
}
