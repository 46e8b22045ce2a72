// Conversions between the UTF-16 of the public interface and the narrow strings used
// inside. The system code page stands in as UTF-8 on this platform, so the "ansi" pair
// is the same conversion; it is kept separate so that callers say which text they mean.
//
// Every conversion stops at the first NUL. An unpaired surrogate becomes the three-byte
// form of its own code point and converts back to the same unit; malformed UTF-8 bytes
// become U+FFFD. None of them throws.
//
// The command line and the tests convert through these same functions (the archive
// quarnix_formats), so a text means the same bytes on both sides of the interface.
#ifndef QUARNIX_OS_TEXT_CONVERT_H
#define QUARNIX_OS_TEXT_CONVERT_H

#include <cstddef>
#include <cstdint>
#include <string>

std::string wideToUtf8(const std::u16string& text);
std::u16string utf8ToWide(const std::string& text);
std::string wideToAnsi(const std::u16string& text);
std::u16string ansiToWide(const std::string& text);
// GBK bytes of UTF-8 text (glibc's iconv); empty when the text cannot be converted.
std::string utf8ToGbk(const std::string& text);

constexpr uint32_t kReplacementCharacter = 0xFFFD;

inline bool isSurrogate(uint32_t codePoint) { return codePoint >= 0xD800 && codePoint <= 0xDFFF; }

// The code point whose UTF-8 form starts at text[at] (at < text.size()) and the length of
// that form; 0 when no well-formed form starts there, and the byte stands for U+FFFD. The
// three-byte form of a surrogate is well-formed here: it is how a lone unit is kept.
size_t decodeUtf8(const std::string& text, size_t at, uint32_t& codePoint);
// The UTF-8 form of codePoint (up to 0x10FFFF; a surrogate gets its three-byte form).
void appendUtf8(std::string& out, uint32_t codePoint);

// Calls visit(unit) for each UTF-16 unit of utf8ToWide(text) in order, without building
// the converted string: up to the first NUL, each malformed byte as U+FFFD, code points
// above U+FFFF as their surrogate pair.
template <typename Visit>
void forEachWideUnit(const std::string& text, Visit&& visit) {
    for (size_t i = 0; i < text.size() && text[i] != '\0';) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            visit(static_cast<char16_t>(c));
            ++i;
            continue;
        }
        uint32_t cp = kReplacementCharacter;
        const size_t length = decodeUtf8(text, i, cp);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            visit(static_cast<char16_t>(0xD800 + (cp >> 10)));
            visit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            visit(static_cast<char16_t>(cp));
        }
        i += length == 0 ? 1 : length;
    }
}

#endif
