// Splitting of the name lists of the settings and schema files.
#ifndef QUARNIX_CONFIG_NAME_LIST_H
#define QUARNIX_CONFIG_NAME_LIST_H

#include <list>
#include <string>

// The pieces of text between commas, semicolons and blanks, in order; empty pieces are
// dropped and duplicates kept.
std::list<std::string> splitNameList(const std::string& text);

#endif
