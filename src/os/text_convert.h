// Conversions between the UTF-16 of the public interface and the narrow strings used
// inside. The system code page stands in as UTF-8 on this platform, so the "ansi" pair
// is the same conversion; it is kept separate so that callers say which text they mean.
//
// Every conversion stops at the first NUL. An unpaired surrogate becomes the three-byte
// form of its own code point and converts back to the same unit; malformed UTF-8 bytes
// become U+FFFD. None of them throws.
#ifndef QUARNIX_OS_TEXT_CONVERT_H
#define QUARNIX_OS_TEXT_CONVERT_H

#include <string>

std::string wideToUtf8(const std::u16string& text);
std::u16string utf8ToWide(const std::string& text);
std::string wideToAnsi(const std::u16string& text);
std::u16string ansiToWide(const std::string& text);
// GBK bytes of UTF-8 text (glibc's iconv); empty when the text cannot be converted.
std::string utf8ToGbk(const std::string& text);

#endif
