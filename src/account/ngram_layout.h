// The ngram term layout of segmented fields: the answers of the per-character layout at
// the cost of a few posting lists.
//
// A segmented value is a sequence of UTF-16 units, each either a lower-cased word
// character or a hole (a separator that the per-character layout gives no term but
// still counts). A query word matches where its units stand consecutively in that
// sequence; it never holds a masked space, since queries cut their words there. Here
// each unit and each triple of consecutive units without a hole or a space becomes one
// term, whose wdf names what follows it in the field (not where), and the sequence itself
// is kept, encoded (and compressed when long), in one value slot. A word of one or three units is answered by one
// term exactly; any other word by the terms of its units or triples, which only select
// candidates, and a test of the stored sequence, which confirms them. No position list
// is read.
//
// Where the index says so (kWordTermsKey), each run of four or more letters and digits
// (up to 32 bytes) also becomes a word term: a candidate that holds the query word as a
// whole word needs no test, so only the others read their sequence, and each field's
// sequence has a slot of its own.
#ifndef QUARNIX_ACCOUNT_NGRAM_LAYOUT_H
#define QUARNIX_ACCOUNT_NGRAM_LAYOUT_H

#include <string>
#include <vector>

#include "config/term_layout.h"

class LeafTerms;

namespace Xapian {
class Database;
class Document;
class Query;
}  // namespace Xapian

// The user-metadata key under which an index database names its layout.
extern const char kTermLayoutKey[];

// The user-metadata key under which an index says that every document holds its word
// terms and keeps each field's sequence in its own slot (indexes made before hold no word
// terms and one slot for all).
extern const char kWordTermsKey[];
extern const char kWordTermsStamp[];
bool hasWordTerms(const Xapian::Database& db);

// The layout db was written with: its stamp, or kChar for a database without one (they
// predate the stamp).
TermLayout stampedTermLayout(const Xapian::Database& db);
bool hasTermLayoutStamp(const Xapian::Database& db);

// Whether a segmented field with this term prefix is laid out in grams. A prefix so long
// that a gram term would pass the library's term length limit where a character term
// would not keeps the per-character terms, so that the same records are refused.
bool usesNgramTerms(const std::string& prefix);

// How a document's gram fields are written. Each choice but wordTerms (which the index
// stamps) can differ from document to document of one index: readers take both forms.
struct NgramWriting {
    bool wordTerms = true;  // word terms, and a sequence slot for each field
    bool followers = true;  // a gram term's wdf says what follows it; else 0, as before
    bool packed = true;     // a long sequence is kept compressed; else as it stands
};

// Adds the gram terms (and the word terms) of a masked segmented value and stores its
// sequence, replacing what the document held for the field.
void addNgramFieldTerms(Xapian::Document& document, const std::string& prefix, const std::string& maskedText,
                        const NgramWriting& writing);

// What the conditions of a query's words are built from. terms makes the condition of
// one term; wordTerms: the index holds word terms; queryWords: the words of the whole
// query, whose word terms may hold a word too.
struct NgramQueryContext {
    const LeafTerms& terms;
    bool wordTerms;
    const std::vector<std::u16string>& queryWords;
};

// The condition for one word of a query value (its units as splitWords cut them).
Xapian::Query ngramWordQuery(const std::string& prefix, const std::u16string& word, const NgramQueryContext& context);

// The condition for one word in any of the fields of these prefixes: the OR of their
// ngramWordQuery, but a document that one field confirms reads no other field's sequence.
Xapian::Query ngramAnyFieldWordQuery(const std::vector<std::string>& prefixes, const std::u16string& word,
                                     const NgramQueryContext& context);

// The condition for a phrase of two or more words: they stand in this order with only
// masked spaces between them (any number; line ends leave nothing in the sequence).
Xapian::Query ngramPhraseQuery(const std::string& prefix, const std::vector<std::u16string>& words,
                               const NgramQueryContext& context);

#endif
