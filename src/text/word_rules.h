// The fixed text rules that turn field values into terms. Index and search build their
// terms with the same rules, so none of them takes options.
//
// Narrow strings are UTF-8 and are decoded leniently (a byte that starts no valid
// sequence is one character with the byte's own value), so decoding never fails. The
// splitting rules work on UTF-16 code units.
#ifndef QUARNIX_TEXT_WORD_RULES_H
#define QUARNIX_TEXT_WORD_RULES_H

#include <list>
#include <string>

#include "text/word_segmenter.h"

// U+25BC: what both spaces become after masking, and from then on the word separator.
constexpr char16_t kMaskedSpace = 0x25BC;

// False for code points of the categories Zs, Zl, Zp and Cc and for the 21 special
// characters; true otherwise.
bool isWordChar(unsigned codePoint);

// 0, or kErrIllegalCharacter (-211) as soon as one character is not a word character.
// The empty string passes.
int checkWordStr(const std::string& value);

// Lower-cases the word characters of value into out. At the first character that is
// not a word character it returns kErrIllegalCharacter and leaves in out what was made
// up to there.
int normalizeWordStr(const std::string& value, std::string& out);

// Lower-cases every character of value into out; kErrIllegalCharacter only for U+0000,
// with out holding what was made up to there.
int lowerWordStr(const std::string& value, std::string& out);

// Replaces, in place, each special character by its fullwidth form and both spaces by
// U+25BC. The value goes through the UTF-16 conversion, so it ends at a NUL and a
// malformed byte becomes U+FFFD.
void maskSpecialChars(const WordSegmenter& segmenter, std::string& value);

// Appends one one-unit string per UTF-16 code unit of value, CR, LF and TAB left out.
// A character outside the BMP gives its two surrogates as two strings.
void splitChars(const WordSegmenter& segmenter, const std::u16string& value, std::list<std::u16string>& list);

// Masks a copy of value and appends its maximal runs of units that are not word
// separators (U+25BC, CR, LF, TAB). Only separators give no word; the empty value
// gives one empty word.
void splitWords(const WordSegmenter& segmenter, const std::u16string& value, std::list<std::u16string>& list);

// value without U+0020 at either end; tabs and line ends stay.
std::string trimSpaces(const std::string& value);

#endif
