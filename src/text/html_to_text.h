// HTML to plain text for the host's conversion call and for HTML fields.
#ifndef QUARNIX_TEXT_HTML_TO_TEXT_H
#define QUARNIX_TEXT_HTML_TO_TEXT_H

#include <string>

// Replaces text (UTF-8) with the visible text of html (UTF-8) and returns true, when the
// conversion completes and yields at least one byte; otherwise returns false and leaves
// text as it was. SCRIPT and STYLE content is dropped, markup inserts nothing, and
// whitespace at the start of each run of character data is dropped. References come
// out as UTF-8. Any byte string is accepted; nothing is loaded from disk or network.
// Conversions from any thread are serialised by one process-wide lock.
bool htmlToText(const std::string& html, std::string& text);

// The same over UTF-16: html and the current text are converted to UTF-8, and the
// result, if any, back into text.
bool htmlToTextWide(const std::u16string& html, std::u16string& text);

#endif
