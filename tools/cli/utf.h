// UTF-8 and UTF-16 helpers for the command-line host: conversion for the engine's
// interface, repair of text from outside, and terminal column widths.
#ifndef QUARNIX_TOOLS_CLI_UTF_H
#define QUARNIX_TOOLS_CLI_UTF_H

#include <cstdint>
#include <string>

namespace cli {

// Invalid or truncated sequences become U+FFFD, so the result is always valid UTF-8.
std::string sanitizeUtf8(const std::string& text);
std::u16string toUtf16(const std::string& utf8);
// An unpaired surrogate becomes U+FFFD.
std::string toUtf8(const std::u16string& utf16);
void appendUtf8(std::string& out, uint32_t codePoint);

// Columns a terminal gives the text: two for East Asian wide characters, none for
// combining marks. Expects valid UTF-8.
int displayWidth(const std::string& utf8);
// The longest prefix of at most maxColumns columns, with "…" standing for the rest.
std::string truncateToWidth(const std::string& utf8, int maxColumns);

// Spaces in place of line breaks, tabs and other control characters (C0 and C1), so that
// text from outside cannot move the cursor or recolour a terminal.
std::string singleLine(const std::string& utf8);

}  // namespace cli

#endif
