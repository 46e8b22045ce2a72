// The ngram term layout of segmented fields: the answers of the per-character layout at
// the cost of a few posting lists.
//
// A segmented value is a sequence of UTF-16 units, each either a lower-cased word
// character or a hole (a separator that the per-character layout gives no term but
// still counts). A query word matches where its units stand consecutively in that
// sequence; it never holds a masked space, since queries cut their words there. Here
// each unit and each triple of consecutive units without a hole or a space becomes one
// boolean term, and the sequence itself is kept, encoded, in one value slot. A word
// of one or three units is answered by one term exactly; any other word by the terms of
// its units or triples, which only select candidates, and a test of the stored
// sequence, which confirms them. No position list is read.
#ifndef QUARNIX_ACCOUNT_NGRAM_LAYOUT_H
#define QUARNIX_ACCOUNT_NGRAM_LAYOUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "config/term_layout.h"

class LeafTerms;
class SegmentTerms;

namespace Xapian {
class Database;
class Document;
class Query;
}  // namespace Xapian

// The user-metadata key under which an index database names its layout.
extern const char kTermLayoutKey[];

// The layout db was written with: its stamp, or kChar for a database without one (they
// predate the stamp).
TermLayout stampedTermLayout(const Xapian::Database& db);
bool hasTermLayoutStamp(const Xapian::Database& db);

// Whether a segmented field with this term prefix is laid out in grams. A prefix so long
// that a gram term would pass the library's term length limit where a character term
// would not keeps the per-character terms, so that the same records are refused.
bool usesNgramTerms(const std::string& prefix);

// Lays out masked segmented values in grams. Keeps its buffers from value to value, so
// that a writer's values cost no allocation once they are warm; one thread at a time,
// like the FieldWriter that owns it.
class NgramTermMaker {
public:
    // Adds the gram terms of a masked segmented value and stores its sequence, replacing
    // what the document held for the field. units is the per-unit table of the field's
    // prefix (its lower-cased forms and the units dropped).
    void add(Xapian::Document& document, const std::string& prefix, const std::string& maskedText,
             SegmentTerms& units);

private:
    // Each gram as a number (its units' code points, 21 bits each; no unit is U+0000, so
    // a triple's number is above every single unit's and none is 0) with where it begins
    // and ends in the sequence.
    struct Gram {
        uint64_t key;
        uint32_t begin;
        uint32_t end;
    };
    // True the first time key is seen since the table was cleared.
    bool firstSighting(uint64_t key);

    std::string m_sequence;
    std::string m_term;
    std::vector<Gram> m_grams;
    std::vector<uint64_t> m_seen;  // open addressing, 0 free; a power of two in size
};

// The condition for one word of a query value (its units as splitWords cut them).
// terms makes the condition of one term.
Xapian::Query ngramWordQuery(const std::string& prefix, const std::u16string& word, const LeafTerms& terms);

// The condition for a phrase of two or more words: they stand in this order with only
// masked spaces between them (any number; line ends leave nothing in the sequence).
Xapian::Query ngramPhraseQuery(const std::string& prefix, const std::vector<std::u16string>& words,
                               const LeafTerms& terms);

#endif
