#include "account/sort_buckets.h"

#include <algorithm>
#include <utility>

#include "account/leaf_terms.h"
#include "config/schema.h"

const char kSortBucketsKey[] = "quarnix.sort_buckets";

namespace {

// "YYYY-MM" of a date: a month of mail per bucket.
constexpr size_t kBucketBytes = 7;

// Field terms begin with a table name and table markers with a line feed; neither holds
// this byte.
std::string bucketPrefix(Xapian::valueno slot) { return '\x01' + std::to_string(slot) + ':'; }

struct Bucket {
    std::string term;
    Xapian::doccount documents;
};

}  // namespace

bool hasSortBuckets(const Xapian::Database& db) { return !db.get_metadata(kSortBucketsKey).empty(); }

void setSortBucket(Xapian::Document& document, Xapian::valueno slot, const std::string& value) {
    const std::string prefix = bucketPrefix(slot);
    Xapian::TermIterator it = document.termlist_begin();
    it.skip_to(prefix);
    if (it != document.termlist_end() && (*it).compare(0, prefix.size(), prefix) == 0) {
        const std::string old = *it;
        document.remove_term(old);
    }
    document.add_boolean_term(prefix + value.substr(0, kBucketBytes));
}

void setSortBuckets(Xapian::Document& document, const Schema& schema, const std::string& tableName) {
    TableSchema table;
    if (!schema.getTable(tableName, table)) return;
    for (const std::string& field : table.m_sortFields) {
        const int slot = schema.getValueNo(tableName, field);
        if (slot < 1) continue;
        const Xapian::valueno valueNo = static_cast<Xapian::valueno>(slot);
        setSortBucket(document, valueNo, document.get_value(valueNo));
    }
}

std::vector<Xapian::docid> sortedTopByBuckets(Xapian::Enquire& enquiry, const Xapian::Database& db,
                                              const Xapian::Query& words, const Xapian::Query& range,
                                              const LeafTerms& terms, Xapian::valueno slot, const std::string& begin,
                                              const std::string& end, bool reverse, Xapian::doccount top) {
    const std::string prefix = bucketPrefix(slot);
    const std::string first = prefix + begin.substr(0, kBucketBytes);
    const std::string last = prefix + end.substr(0, kBucketBytes);
    std::vector<Bucket> buckets;
    Xapian::TermIterator it = db.allterms_begin(prefix);
    it.skip_to(first);
    for (; it != db.allterms_end(prefix) && *it <= last; ++it) buckets.push_back({*it, it.get_termfreq()});
    if (reverse) std::reverse(buckets.begin(), buckets.end());

    std::vector<Xapian::docid> hits;
    // Each round takes the next buckets until they hold twice as many documents as the
    // round before, so that a query that few documents match needs few rounds.
    Xapian::doccount want = 2 * top;
    for (size_t next = 0; next < buckets.size() && hits.size() < top;) {
        std::vector<Xapian::Query> group;
        Xapian::doccount held = 0;
        bool atBound = false;
        for (; next < buckets.size() && held < want; ++next) {
            group.push_back(terms(buckets[next].term));
            held += buckets[next].documents;
            atBound = atBound || buckets[next].term == first || buckets[next].term == last;
        }
        want *= 2;
        std::vector<Xapian::Query> parts{Xapian::Query(Xapian::Query::OP_OR, group.begin(), group.end())};
        if (atBound) parts.push_back(range);
        if (!words.empty()) parts.push_back(words);
        enquiry.set_query(Xapian::Query(Xapian::Query::OP_AND, parts.begin(), parts.end()));
        const Xapian::MSet matches = enquiry.get_mset(0, top - static_cast<Xapian::doccount>(hits.size()));
        for (Xapian::MSetIterator m = matches.begin(); m != matches.end(); ++m) hits.push_back(*m);
    }
    return hits;
}
