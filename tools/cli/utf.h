// UTF-8 and UTF-16 helpers for the command-line host: conversion for the engine's
// interface, repair of text from outside, and terminal column widths.
#ifndef QUARNIX_TOOLS_CLI_UTF_H
#define QUARNIX_TOOLS_CLI_UTF_H

#include <string>

namespace cli {

// Invalid or truncated sequences, and the three-byte form of a surrogate, become U+FFFD,
// so the result is always valid UTF-8.
std::string sanitizeUtf8(const std::string& text);
// The engine's own conversions: both stop at a NUL; an unpaired surrogate travels as the
// three-byte form of its code point and converts back to the same unit, so a value read
// from the engine finds the same record when given back. sanitizeUtf8 (and the helpers
// below) show that form as one U+FFFD.
std::u16string toUtf16(const std::string& utf8);
std::string toUtf8(const std::u16string& utf16);

// Columns a terminal gives the text: two for East Asian wide characters, none for
// combining marks; U+FFFD (one column) for what is not valid UTF-8.
int displayWidth(const std::string& utf8);
// The longest prefix of at most maxColumns columns, with "…" standing for the rest.
std::string truncateToWidth(const std::string& utf8, int maxColumns);

// Spaces in place of line breaks, tabs and other control characters (C0 and C1), so that
// text from outside cannot move the cursor or recolour a terminal.
std::string singleLine(const std::string& utf8);

}  // namespace cli

#endif
