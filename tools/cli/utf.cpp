/*
 * Repairs, measures and shortens UTF-8 text for a terminal, and converts it to and from UTF-16.
 * The display helpers share one walk, forEachCodePoint, which hands them code points with U+FFFD
 * in place of whatever is not valid, and codePointWidth gives the columns of each. The two UTF-16
 * conversions bypass that walk, because its replacements would lose the lone surrogates that must
 * survive a round trip.
 */
#include "cli/utf.h"

#include <vector>

#include "os/text_convert.h"

namespace cli {

namespace {

// The terminal and the files the command line writes get valid UTF-8 only: a byte that
// starts no sequence, and the three-byte form the engine gives a lone surrogate, are shown
// as U+FFFD (one for the surrogate, as it stands for one UTF-16 unit).
template <typename F>
void forEachCodePoint(const std::string& s, F f) {
    // A failed decode has length 0 and is stepped over as one byte, so the loop always moves on; a
    // surrogate keeps its decoded length and gives a single U+FFFD.
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = kReplacementCharacter;
        size_t len = decodeUtf8(s, i, cp);
        if (len == 0) {
            len = 1;
        } else if (isSurrogate(cp)) {
            cp = kReplacementCharacter;
        }
        f(cp);
        i += len;
    }
}

bool inRanges(uint32_t cp, const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
    for (const auto& r : ranges)
        if (cp >= r.first && cp <= r.second) return true;
    return false;
}

int codePointWidth(uint32_t cp) {
    static const std::vector<std::pair<uint32_t, uint32_t>> zero = {
        {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
        {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
        {0x20D0, 0x20FF}, {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}};
    static const std::vector<std::pair<uint32_t, uint32_t>> wide = {
        {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
        {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD}};
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
    if (cp < 0x300) return 1;  // below every range
    // The zero-width table must come first: U+3099 and U+309A also lie in the wide range 0x3041 to
    // 0x33FF and would otherwise count two columns.
    if (inRanges(cp, zero)) return 0;
    if (inRanges(cp, wide)) return 2;
    return 1;
}

}  // namespace

std::string sanitizeUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    forEachCodePoint(text, [&](uint32_t cp) { appendUtf8(out, cp); });
    return out;
}

std::u16string toUtf16(const std::string& utf8) { return utf8ToWide(utf8); }

std::string toUtf8(const std::u16string& utf16) { return wideToUtf8(utf16); }

int displayWidth(const std::string& utf8) {
    int width = 0;
    forEachCodePoint(utf8, [&](uint32_t cp) { width += codePointWidth(cp); });
    return width;
}

std::string truncateToWidth(const std::string& utf8, int maxColumns) {
    if (displayWidth(utf8) <= maxColumns) return utf8;
    if (maxColumns <= 0) return std::string();
    std::string out;
    int width = 0;
    // The walk cannot be stopped early, so full blocks the rest; without it a narrow character
    // could still slip in after a wide one that did not fit.
    bool full = false;
    forEachCodePoint(utf8, [&](uint32_t cp) {
        if (full) return;
        int w = codePointWidth(cp);
        // One column is kept for the ellipsis: "abcdef" cut to 4 gives "abc…", and "日本語" cut to 4
        // gives "日…", only three columns wide.
        if (width + w > maxColumns - 1) {
            full = true;
            return;
        }
        appendUtf8(out, cp);
        width += w;
    });
    return out + "\xE2\x80\xA6";
}

std::string singleLine(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    bool lastSpace = false;
    forEachCodePoint(utf8, [&](uint32_t cp) {
        // C1 controls too: some terminals act on them as they do on ESC.
        bool space = cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == ' ' || cp == 0x2028 || cp == 0x2029;
        if (space) {
            // Runs shrink to one space and leading ones vanish: "\n a\t\tb" becomes "a b".
            if (!lastSpace && !out.empty()) out += ' ';
            lastSpace = true;
            return;
        }
        lastSpace = false;
        appendUtf8(out, cp);
    });
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace cli
