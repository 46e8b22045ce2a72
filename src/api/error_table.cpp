// Lookups in the error table (error_list.def). Messages are kept as UTF-8; the GBK form
// that GetErrorMessage hands out is produced once, on first use.
#include <cstddef>
#include <string>
#include <vector>

#include "api/error_codes.h"
#include "os/text_convert.h"
#include "quarnix.h"

namespace {

struct ErrorEntry {
    int code;
    const char* chinese;
    const char* english;
};

constexpr ErrorEntry kErrorTable[] = {
#define QUARNIX_ERROR(name, code, chinese, english, action) {code, chinese, english},
#include "api/error_list.def"
#undef QUARNIX_ERROR
};

constexpr size_t kErrorCount = sizeof(kErrorTable) / sizeof(kErrorTable[0]);

// Descending order makes a repeated code a compile error.
constexpr bool strictlyDescending() {
    for (size_t i = 1; i < kErrorCount; ++i) {
        if (kErrorTable[i].code >= kErrorTable[i - 1].code) return false;
    }
    return true;
}
static_assert(strictlyDescending(), "error codes are unique and in descending order");

int findEntry(int code) {
    for (size_t i = 0; i < kErrorCount; ++i) {
        if (kErrorTable[i].code == code) return static_cast<int>(i);
    }
    return -1;
}

// Built once under the function-local static's own guard, so concurrent first calls
// are safe; the strings live until the library is unloaded.
const std::vector<std::string>& gbkMessages() {
    static const std::vector<std::string> messages = [] {
        std::vector<std::string> result;
        result.reserve(kErrorCount);
        for (const ErrorEntry& entry : kErrorTable) result.push_back(utf8ToGbk(entry.chinese));
        return result;
    }();
    return messages;
}

}  // namespace

const char* errorText(int code) {
    int index = findEntry(code);
    return index < 0 ? "" : kErrorTable[index].chinese;
}

extern "C" const char* GetErrorMessage(int code) {
    int index = findEntry(code);
    return index < 0 ? nullptr : gbkMessages()[index].c_str();
}

extern "C" const char* GetErrorMessageUtf8(int code) {
    int index = findEntry(code);
    return index < 0 ? nullptr : kErrorTable[index].chinese;
}

extern "C" const char* GetErrorMessageEnglish(int code) {
    int index = findEntry(code);
    return index < 0 ? nullptr : kErrorTable[index].english;
}
