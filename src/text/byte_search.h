// Finding a short byte string in a long one, for the checks that confirm a search's
// candidates against their stored text: most texts read there do not hold the string, so
// a miss, which must look at every byte, is what costs.
#ifndef QUARNIX_TEXT_BYTE_SEARCH_H
#define QUARNIX_TEXT_BYTE_SEARCH_H

#include <cstddef>

// The first place where needle (needleSize bytes) stands in haystack, or null; an empty
// needle stands at the start. What memmem answers, about twice to four times as fast on
// a miss in text: 16 places at a time are tested for the needle's first and last byte,
// and only those that have both are compared whole.
const char* findBytes(const char* haystack, size_t haystackSize, const char* needle, size_t needleSize);

#endif
