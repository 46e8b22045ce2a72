// Path joining for the whole library: paths are joined with "/".
#ifndef QUARNIX_OS_PATH_H
#define QUARNIX_OS_PATH_H

#include <string>

// directory + "/" + name; no second "/" when directory already ends with one. UTF-16 for
// the library's paths, UTF-8 for the native ones inside the platform layer.
std::u16string joinPath(const std::u16string& directory, const std::u16string& name);
std::string joinPath(const std::string& directory, const std::string& name);

#endif
