#include "cli/utf.h"

#include <vector>

namespace cli {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i]; returns its length, or 0 for an invalid sequence.
size_t decodeOne(const std::string& s, size_t i, uint32_t& cp) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    size_t len;
    uint32_t min;
    if (c < 0x80) { cp = c; return 1; }
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
    else return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        unsigned char cc = byte(i + k);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

template <typename F>
void forEachCodePoint(const std::string& s, F f) {
    for (size_t i = 0; i < s.size();) {
        uint32_t cp;
        size_t len = decodeOne(s, i, cp);
        if (len == 0) {
            cp = kReplacement;
            len = 1;
        }
        f(cp, i, len);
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
    if (inRanges(cp, zero)) return 0;
    if (inRanges(cp, wide)) return 2;
    return 1;
}

}  // namespace

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string sanitizeUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    forEachCodePoint(text, [&](uint32_t cp, size_t, size_t) { appendUtf8(out, cp); });
    return out;
}

std::u16string toUtf16(const std::string& utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    forEachCodePoint(utf8, [&](uint32_t cp, size_t, size_t) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    });
    return out;
}

std::string toUtf8(const std::u16string& utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        uint32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        appendUtf8(out, cp);
    }
    return out;
}

int displayWidth(const std::string& utf8) {
    int width = 0;
    forEachCodePoint(utf8, [&](uint32_t cp, size_t, size_t) { width += codePointWidth(cp); });
    return width;
}

std::string truncateToWidth(const std::string& utf8, int maxColumns) {
    if (displayWidth(utf8) <= maxColumns) return utf8;
    if (maxColumns <= 0) return std::string();
    std::string out;
    int width = 0;
    bool full = false;
    forEachCodePoint(utf8, [&](uint32_t cp, size_t, size_t) {
        if (full) return;
        int w = codePointWidth(cp);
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
    forEachCodePoint(utf8, [&](uint32_t cp, size_t, size_t) {
        // C1 controls too: some terminals act on them as they do on ESC.
        bool space = cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == ' ' || cp == 0x2028 || cp == 0x2029;
        if (space) {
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
