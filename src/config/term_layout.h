// How the words of segmented fields are laid out as terms in an index database.
#ifndef QUARNIX_CONFIG_TERM_LAYOUT_H
#define QUARNIX_CONFIG_TERM_LAYOUT_H

#include <string>

enum class TermLayout {
    kChar,   // one positional term per character; words are phrases over them
    kNgram,  // boolean grams select candidates, a stored copy of the text confirms them
};

// "char" or "ngram" (any case); false for anything else, layout left as it was.
bool parseTermLayout(const std::string& name, TermLayout& layout);
const char* termLayoutName(TermLayout layout);

#endif
