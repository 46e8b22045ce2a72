// Sorted top lists of a range that read about top documents, not every match.
//
// The search library sorts by value only after it has visited every match, so the newest
// ten of a year cost as much as the whole year. Each document therefore also holds, for
// every Sort field of its table, one bucket term: the first kBucketBytes bytes of its
// value (the empty value for a document without one). The leading bytes order the buckets
// as the values: a value in a lower bucket is lower. A top list sorted by a field and
// bounded by a range of the same field then visits the buckets inside the range from the
// end it starts at, a few at a time, and stops once it holds top hits: those are the
// first of the whole answer, in the same order (ties by document id) as the plain sort.
//
// Indexes written before the buckets lack them; an index that holds them for every
// document says so in its user metadata, and only those take this path.
#ifndef QUARNIX_ACCOUNT_SORT_BUCKETS_H
#define QUARNIX_ACCOUNT_SORT_BUCKETS_H

#include <xapian.h>

#include <string>
#include <vector>

class LeafTerms;
class Schema;

// The user-metadata key that marks an index whose every document holds its bucket terms.
extern const char kSortBucketsKey[];
bool hasSortBuckets(const Xapian::Database& db);

// Replaces the document's bucket term of slot by the one of value ("" for none).
void setSortBucket(Xapian::Document& document, Xapian::valueno slot, const std::string& value);
// The bucket terms of every Sort field of the table, from the values the document holds.
void setSortBuckets(Xapian::Document& document, const Schema& schema, const std::string& tableName);

// The hits of words (empty: every document) whose value of slot lies in [begin, end] (an
// empty begin: documents without the value too), at most top, sorted by that value
// (descending with reverse), ties in ascending document id. Only the buckets at the
// range's ends have their values tested, and top should be well below the number of
// documents. enquiry is set up for that sort and for boolean weighting.
std::vector<Xapian::docid> sortedTopByBuckets(Xapian::Enquire& enquiry, const Xapian::Database& db,
                                              const Xapian::Query& words, const LeafTerms& terms,
                                              Xapian::valueno slot, const std::string& begin, const std::string& end,
                                              bool reverse, Xapian::doccount top);

#endif
