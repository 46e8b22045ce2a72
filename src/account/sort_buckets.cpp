#include "account/sort_buckets.h"

#include <algorithm>
#include <cstdint>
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

// The documents whose value of the slot lies in [begin, end]. Its estimate is every
// document, so that an AND leads with the bucket terms beside it and only asks it about
// their documents: the library's own range would walk the values of the whole range.
class RangeCheck : public Xapian::ValuePostingSource {
public:
    RangeCheck(Xapian::valueno slot, std::string begin, std::string end)
        : Xapian::ValuePostingSource(slot), m_begin(std::move(begin)), m_end(std::move(end)) {}

    Xapian::PostingSource* clone() const override { return new RangeCheck(get_slot(), m_begin, m_end); }

    void init(const Xapian::Database& db) override {
        Xapian::ValuePostingSource::init(db);
        set_termfreq_min(0);
        set_termfreq_est(db.get_doccount());
        set_termfreq_max(db.get_doccount());
    }

    void next(double minWeight) override {
        Xapian::ValuePostingSource::next(minWeight);
        skipOutside(minWeight);
    }

    void skip_to(Xapian::docid id, double minWeight) override {
        Xapian::ValuePostingSource::skip_to(id, minWeight);
        skipOutside(minWeight);
    }

    bool check(Xapian::docid id, double minWeight) override {
        if (!Xapian::ValuePostingSource::check(id, minWeight)) return false;
        if (at_end()) return true;
        if (get_docid() == id) return inside();
        skipOutside(minWeight);
        return true;
    }

    std::string get_description() const override { return "RangeCheck"; }

private:
    bool inside() const {
        const std::string value = get_value();
        return value >= m_begin && value <= m_end;
    }
    void skipOutside(double minWeight) {
        while (!at_end() && !inside()) Xapian::ValuePostingSource::next(minWeight);
    }

    std::string m_begin, m_end;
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
                                              const Xapian::Query& words, const LeafTerms& terms,
                                              Xapian::valueno slot, const std::string& begin, const std::string& end,
                                              bool reverse, Xapian::doccount top) {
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
    uint64_t want = 2 * uint64_t{top};
    for (size_t next = 0; next < buckets.size() && hits.size() < top;) {
        std::vector<Xapian::Query> group;
        uint64_t held = 0;
        for (; next < buckets.size() && held < want; ++next) {
            const std::string& term = buckets[next].term;
            held += buckets[next].documents;
            // Only the buckets at the ends may hold values outside the range. The empty
            // value's bucket is only reached by a range from the bottom, which holds it all.
            if (term != prefix && (term == first || term == last)) {
                group.emplace_back(Xapian::Query::OP_AND, terms(term),
                                   Xapian::Query((new RangeCheck(slot, begin, end))->release()));
            } else {
                group.push_back(terms(term));
            }
        }
        want *= 2;
        Xapian::Query condition(Xapian::Query::OP_OR, group.begin(), group.end());
        if (!words.empty()) condition = Xapian::Query(Xapian::Query::OP_AND, condition, words);
        enquiry.set_query(condition);
        const Xapian::MSet matches = enquiry.get_mset(0, top - static_cast<Xapian::doccount>(hits.size()));
        for (Xapian::MSetIterator m = matches.begin(); m != matches.end(); ++m) hits.push_back(*m);
    }
    return hits;
}
