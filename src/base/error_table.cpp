// Lookups in the error table (error_list.def). Messages are kept as UTF-8.
#include <cstddef>

#include "base/error_codes.h"

namespace {

struct ErrorEntry {
    int code;
    const char* chinese;
    const char* english;
};

// Built from the same list as the constants in error_codes.h, so an entry's index is its place in
// error_list.def.
constexpr ErrorEntry kErrorTable[] = {
#define QUARNIX_ERROR(name, code, chinese, english, action) {code, chinese, english},
#include "base/error_list.def"
#undef QUARNIX_ERROR
};

constexpr size_t kErrorCount = sizeof(kErrorTable) / sizeof(kErrorTable[0]);

// Descending order makes a repeated code a compile error.
constexpr bool strictlyDescending() {
    for (size_t i = 1; i < kErrorCount; ++i) {
        // Equal neighbours fail as well: codes -1, -2, -2 stop at i = 2, since -2 >= -2.
        if (kErrorTable[i].code >= kErrorTable[i - 1].code) return false;
    }
    return true;
}
static_assert(strictlyDescending(), "error codes are unique and in descending order");

// Scans from the start; -1 means the code is not in the table.
int findEntry(int code) {
    for (size_t i = 0; i < kErrorCount; ++i) {
        if (kErrorTable[i].code == code) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

const char* errorText(int code) {
    int index = findEntry(code);
    return index < 0 ? "" : kErrorTable[index].chinese;
}

int errorIndex(int code) { return findEntry(code); }

int errorCount() { return static_cast<int>(kErrorCount); }

// The index is not checked: it must lie between 0 and errorCount() - 1, so test the result of
// errorIndex for -1 before passing it on.
const char* errorChineseAt(int index) { return kErrorTable[index].chinese; }

const char* errorEnglishAt(int index) { return kErrorTable[index].english; }
