// Sorted top lists of a range that read about top documents, not every match.
//
// The search library sorts by value only after it has visited every match, so the newest
// ten of a year cost as much as the whole year. Each document therefore also holds, for
// every Sort field of its table, two bucket terms: the first kMonthBytes and the first
// kDayBytes bytes of its value (of the empty value for a document without one), a month
// and a day of a date. The leading bytes order the buckets as the values: a value in a
// lower bucket is lower. A top list sorted by a field and bounded by a range of the same
// field then visits the month buckets inside the range from the end it starts at, a few
// at a time, taking a month's day buckets in its place when the month holds more than the
// round still wants, and stops once it holds top hits: those are the first of the whole
// answer, in the same order (ties by document id) as the plain sort.
//
// Indexes written before the buckets lack them; an index that holds them for every
// document says so in its user metadata, and only those take this path. Indexes stamped
// before the day buckets ("1") keep reading months only.
#ifndef QUARNIX_ACCOUNT_SORT_BUCKETS_H
#define QUARNIX_ACCOUNT_SORT_BUCKETS_H

#include <xapian.h>

#include <cstdint>
#include <string>
#include <vector>

class LeafTerms;
class Schema;

// The user-metadata key that marks an index whose every document holds its bucket terms,
// and the value that a new index gets: month and day buckets.
extern const char kSortBucketsKey[];
extern const char kSortBucketsStamp[];

// Which buckets every document of an index holds.
enum class SortBuckets { kNone, kMonths, kMonthsAndDays };
SortBuckets sortBucketsOf(const Xapian::Database& db);
inline bool hasSortBuckets(const Xapian::Database& db) { return sortBucketsOf(db) != SortBuckets::kNone; }

// Replaces the document's bucket terms of slot by those of value ("" for none).
void setSortBucket(Xapian::Document& document, Xapian::valueno slot, const std::string& value);
// The bucket terms of every Sort field of the table, from the values the document holds.
void setSortBuckets(Xapian::Document& document, const Schema& schema, const std::string& tableName);

struct SortedTop {
    std::vector<Xapian::docid> ids;
    // Documents of the buckets that were asked: the work done, which top bounds.
    uint64_t bucketDocuments = 0;
};

// The hits of words (empty: every document) whose value of slot lies in [begin, end] (an
// empty begin: documents without the value too), at most top, sorted by that value
// (descending with reverse), ties in ascending document id. Only the buckets at the
// range's ends have their values tested, and top should be well below the number of
// documents. enquiry is set up for that sort and for boolean weighting; buckets is what
// db holds (not kNone).
SortedTop sortedTopByBuckets(Xapian::Enquire& enquiry, const Xapian::Database& db, SortBuckets buckets,
                             const Xapian::Query& words, const LeafTerms& terms, Xapian::valueno slot,
                             const std::string& begin, const std::string& end, bool reverse, Xapian::doccount top);

#endif
