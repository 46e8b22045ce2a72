// The engine's error codes. Every operation that can fail returns 0 or one of these;
// names, codes and messages all come from the one table in error_list.def.
#ifndef QUARNIX_BASE_ERROR_CODES_H
#define QUARNIX_BASE_ERROR_CODES_H

constexpr int kOk = 0;
#define QUARNIX_ERROR(name, code, chinese, english, action) constexpr int name = code;
#include "base/error_list.def"
#undef QUARNIX_ERROR

// The UTF-8 message of a code, or "" for a code outside the table (for log lines).
const char* errorText(int code);
// The code's position in the table (0 to errorCount() - 1), or -1 outside it; the texts
// of the entry at a position.
int errorIndex(int code);
int errorCount();
const char* errorChineseAt(int index);
const char* errorEnglishAt(int index);

#endif
