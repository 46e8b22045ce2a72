/*
 * Joins paths through one template for both string widths.
 */
#include "os/path.h"

namespace {

template <typename String>
String joined(const String& directory, const String& name) {
    using Char = typename String::value_type;
    const Char separator = static_cast<Char>('/');
    // An empty directory still gets the separator: "" and "a" give "/a". A leading slash in name
    // is kept.
    if (!directory.empty() && directory.back() == separator) return directory + name;
    return directory + separator + name;
}

}  // namespace

std::u16string joinPath(const std::u16string& directory, const std::u16string& name) {
    return joined(directory, name);
}

std::string joinPath(const std::string& directory, const std::string& name) { return joined(directory, name); }
