/*
 * Converts between UTF-16, UTF-8 and GBK. UTF-16 input is paired up into code points that
 * appendUtf8 encodes; the way back runs through forEachWideUnit, which asks decodeUtf8 for one
 * code point at a time. Encoder and decoder both accept surrogate code points, which is what lets
 * a lone UTF-16 unit survive the round trip. GBK goes through iconv instead and fails as a whole.
 */
#include "os/text_convert.h"

#include <iconv.h>

#include <cstdint>
#include <vector>

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// Each continuation byte carries six bits and the lead byte takes the rest: 0x20AC becomes 0xE2
// 0x82 0xAC.
void appendUtf8(std::string& out, uint32_t cp) {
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

// codePoint is written only on success, so forEachWideUnit can preset it to U+FFFD and needs no
// branch for malformed bytes.
size_t decodeUtf8(const std::string& text, size_t at, uint32_t& codePoint) {
    const size_t n = text.size();
    const unsigned char c = static_cast<unsigned char>(text[at]);
    auto next = [&](size_t k) { return static_cast<unsigned char>(text[at + k]) & 0x3Fu; };
    if (c < 0x80) {
        codePoint = c;
        return 1;
    }
    // 0xC0 and 0xC1 could only start overlong forms of values below 0x80, so the range begins at
    // 0xC2.
    if (c >= 0xC2 && c <= 0xDF && at + 1 < n && isContinuation(text[at + 1])) {
        codePoint = ((c & 0x1Fu) << 6) | next(1);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF && at + 2 < n && isContinuation(text[at + 1]) && isContinuation(text[at + 2])) {
        const uint32_t value = ((c & 0x0Fu) << 12) | (next(1) << 6) | next(2);
        if (value < 0x800) return 0;
        codePoint = value;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4 && at + 3 < n && isContinuation(text[at + 1]) && isContinuation(text[at + 2]) &&
        isContinuation(text[at + 3])) {
        const uint32_t value = ((c & 0x07u) << 18) | (next(1) << 12) | (next(2) << 6) | next(3);
        // 0xF4 0x90 0x80 0x80 would give 0x110000, one past the last code point; values below
        // 0x10000 are overlong here.
        if (value < 0x10000 || value > 0x10FFFF) return 0;
        codePoint = value;
        return 4;
    }
    return 0;
}

std::string wideToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t unit = text[i];
        if (unit == 0) break;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            uint32_t low = text[++i];
            // The pair 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else {
            // A lone surrogate keeps its own code point, so both halves of a split pair
            // stay distinct and convert back unchanged.
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string utf8ToWide(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    forEachWideUnit(text, [&out](char16_t unit) { out += unit; });
    return out;
}

std::string wideToAnsi(const std::u16string& text) { return wideToUtf8(text); }

std::u16string ansiToWide(const std::string& text) { return utf8ToWide(text); }

std::string utf8ToGbk(const std::string& text) {
    std::string out;
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return out;
    std::string in(text);
    // A GBK character takes at most two bytes, so two per input byte cannot run out.
    std::vector<char> buffer(in.size() * 2 + 4);
    char* inPtr = &in[0];
    size_t inLeft = in.size();
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    // When iconv stops at a sequence it cannot convert, the part already converted is dropped.
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) {
        out.assign(buffer.data(), buffer.size() - outLeft);
    }
    iconv_close(cd);
    return out;
}
