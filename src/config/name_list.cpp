// Splitting of the name lists of the settings and schema files.
#include "config/name_list.h"

std::list<std::string> splitNameList(const std::string& text) {
    std::list<std::string> names;
    std::string piece;
    for (char c : text) {
        if (c == ',' || c == ';' || c == ' ') {
            if (!piece.empty()) {
                names.push_back(piece);
                piece.clear();
            }
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) {
        names.push_back(piece);
    }
    return names;
}
