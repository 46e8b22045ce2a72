// The characters that may not stand in an exact-match value, and what masking makes of them.
#ifndef QUARNIX_TEXT_MASKED_CHARS_H
#define QUARNIX_TEXT_MASKED_CHARS_H

#include <cstddef>

struct SpecialChar {
    char16_t character;
    char16_t replacement;
};

// The ASCII ones become their fullwidth forms (+0xFEE0); both spaces become U+25BC, the
// word separator after masking, which is not special itself.
inline constexpr SpecialChar kSpecialChars[] = {
    {u'[', 0xFF3B}, {u']', 0xFF3D}, {u'{', 0xFF5B}, {u'}', 0xFF5D}, {u'(', 0xFF08}, {u')', 0xFF09},
    {u':', 0xFF1A}, {u'&', 0xFF06}, {u'|', 0xFF5C}, {u'%', 0xFF05}, {u'^', 0xFF3E}, {u'+', 0xFF0B},
    {u'-', 0xFF0D}, {u'~', 0xFF5E}, {u'!', 0xFF01}, {u'"', 0xFF02}, {u'\'', 0xFF07}, {u'*', 0xFF0A},
    {u'.', 0xFF0E}, {u' ', 0x25BC}, {0x3000, 0x25BC},
};

inline bool isSpecialChar(unsigned codePoint) {
    for (const SpecialChar& special : kSpecialChars) {
        if (special.character == codePoint) return true;
    }
    return false;
}

#endif
