/*
 * Maps between TermLayout values and their names, comparing without regard to case and printing
 * "char" for every value other than kNgram.
 */
#include "config/term_layout.h"

#include <strings.h>

bool parseTermLayout(const std::string& name, TermLayout& layout) {
    if (strcasecmp(name.c_str(), "char") == 0) {
        layout = TermLayout::kChar;
        return true;
    }
    if (strcasecmp(name.c_str(), "ngram") == 0) {
        layout = TermLayout::kNgram;
        return true;
    }
    return false;
}

const char* termLayoutName(TermLayout layout) { return layout == TermLayout::kNgram ? "ngram" : "char"; }
