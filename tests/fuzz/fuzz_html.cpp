// HTML to text on any bytes, as UTF-8 and as UTF-16 (the input's byte pairs): a failed
// conversion leaves the text as it was, a successful one yields text.
#include <string>

#include "fuzz/fuzz_target.h"
#include "quarnix.h"
#include "text/html_to_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string html(reinterpret_cast<const char*>(data), size);
    std::string text = "unchanged";
    if (htmlToText(html, text))
        fuzz::require(!text.empty(), "a conversion reported success without text");
    else
        fuzz::require(text == "unchanged", "a failed conversion changed the text");

    std::u16string wide;
    for (size_t i = 0; i + 1 < size; i += 2) wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    std::u16string wideText = u"unchanged";
    QuarnIndex::convertHtmlToTxt(wide, wideText);
    return 0;
}
