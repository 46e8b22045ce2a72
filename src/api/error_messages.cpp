// The exported message lookups. The GBK form that GetErrorMessage hands out is produced
// once, on first use.
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "os/text_convert.h"
#include "quarnix.h"

namespace {

// Built once under the function-local static's own guard, so concurrent first calls
// are safe. Never destroyed, so that a pointer handed out stays valid in a host's exit
// handlers and static destructors too, until the library is unloaded.
const std::vector<std::string>& gbkMessages() {
    static const std::vector<std::string>* const messages = [] {
        auto* result = new std::vector<std::string>();
        result->reserve(static_cast<size_t>(errorCount()));
        for (int index = 0; index < errorCount(); ++index) result->push_back(utf8ToGbk(errorChineseAt(index)));
        return result;
    }();
    return *messages;
}

}  // namespace

extern "C" const char* GetErrorMessage(int code) {
    int index = errorIndex(code);
    return index < 0 ? nullptr : gbkMessages()[static_cast<size_t>(index)].c_str();
}

extern "C" const char* GetErrorMessageUtf8(int code) {
    int index = errorIndex(code);
    return index < 0 ? nullptr : errorChineseAt(index);
}

extern "C" const char* GetErrorMessageEnglish(int code) {
    int index = errorIndex(code);
    return index < 0 ? nullptr : errorEnglishAt(index);
}
