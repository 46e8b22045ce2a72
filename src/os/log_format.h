// A printf format that is chosen in one place and logged in another. Built as a constexpr
// constant, it fails to compile unless its conversions are exactly the ones named, so a
// line handed through a variable is checked as a literal in the call would be.
#ifndef QUARNIX_OS_LOG_FORMAT_H
#define QUARNIX_OS_LOG_FORMAT_H

#include <cstddef>

namespace logformat {
// Not constexpr: reaching it during constant evaluation is the compile error.
inline void conversionsDoNotMatch() {}
}  // namespace logformat

// Conversions are the letters of plain "%d" and "%s" specifiers, in order; "%%" is text.
// A null text is allowed and logs nothing.
template <char... Conversions>
class CheckedFormat {
public:
    constexpr CheckedFormat(const char* text) : m_text(text) {  // NOLINT: implicit by design
        if (!matches(text)) logformat::conversionsDoNotMatch();
    }
    constexpr const char* text() const { return m_text; }
    constexpr bool empty() const { return m_text == nullptr; }

private:
    static constexpr bool matches(const char* text) {
        if (text == nullptr) return true;
        constexpr char expected[] = {Conversions..., '\0'};
        std::size_t found = 0;
        for (const char* p = text; *p != '\0'; ++p) {
            if (*p != '%') continue;
            ++p;
            if (*p == '\0') return false;
            if (*p == '%') continue;
            if (found == sizeof...(Conversions) || *p != expected[found]) return false;
            ++found;
        }
        return found == sizeof...(Conversions);
    }

    const char* m_text;
};

#endif
