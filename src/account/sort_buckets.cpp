#include "account/sort_buckets.h"

#include <algorithm>
#include <utility>

#include "account/leaf_terms.h"
#include "config/schema.h"

const char kSortBucketsKey[] = "quarnix.sort_buckets";
const char kSortBucketsStamp[] = "2";

namespace {

// "YYYY-MM" of a date: a month of mail per bucket; "YYYY-MM-DD": a day.
constexpr size_t kMonthBytes = 7;
constexpr size_t kDayBytes = 10;

// Field terms begin with a table name and table markers with a line feed; neither holds
// these bytes.
std::string monthPrefix(Xapian::valueno slot) { return '\x01' + std::to_string(slot) + ':'; }
std::string dayPrefix(Xapian::valueno slot) { return '\x02' + std::to_string(slot) + ':'; }

// Replaces the document's term that begins with prefix by term.
void replaceTerm(Xapian::Document& document, const std::string& prefix, const std::string& term) {
    Xapian::TermIterator it = document.termlist_begin();
    it.skip_to(prefix);
    if (it != document.termlist_end() && (*it).compare(0, prefix.size(), prefix) == 0) {
        const std::string old = *it;
        if (old == term) return;
        document.remove_term(old);
    }
    document.add_boolean_term(term);
}

struct Bucket {
    std::string term;
    Xapian::doccount documents;
    bool month;
};

// The terms of one width of bucket whose values may lie in [begin, end]: those at the
// ends hold values outside it too.
struct Level {
    Level(std::string termPrefix, size_t bytes, const std::string& begin, const std::string& end)
        : prefix(std::move(termPrefix)), first(prefix + begin.substr(0, bytes)), last(prefix + end.substr(0, bytes)) {}
    // The empty value's bucket is only reached by a range from the bottom, which holds it all.
    bool atEnd(const std::string& term) const { return term != prefix && (term == first || term == last); }

    std::string prefix, first, last;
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

// The documents of the buckets in [from, to) in the order of the sort (ties in document
// order), at most count, appended to out. Read straight from their posting lists and the
// value stream: for the few documents of a round that costs less than the matcher's set-up
// and a range check with a value stream of its own. Plain posting lists read fine where
// the matcher's throw (see leaf_terms.h).
template <typename Iterator, typename NeedsCheck>
void appendInOrder(const Xapian::Database& db, Xapian::valueno slot, const std::string& begin,
                   const std::string& end, bool reverse, Iterator from, Iterator to, const NeedsCheck& needsCheck,
                   size_t count, std::vector<Xapian::docid>& out) {
    std::vector<std::pair<Xapian::docid, bool>> documents;
    for (Iterator bucket = from; bucket != to; ++bucket) {
        const bool check = needsCheck(*bucket);
        for (Xapian::PostingIterator it = db.postlist_begin(bucket->term); it != db.postlist_end(bucket->term); ++it) {
            documents.emplace_back(*it, check);
        }
    }
    std::sort(documents.begin(), documents.end());
    std::vector<std::pair<std::string, Xapian::docid>> ranked;
    ranked.reserve(documents.size());
    Xapian::ValueIterator value = db.valuestream_begin(slot);
    const Xapian::ValueIterator values = db.valuestream_end(slot);
    for (const auto& document : documents) {
        std::string held;
        if (value != values) value.skip_to(document.first);
        if (value != values && value.get_docid() == document.first) held = *value;
        if (document.second && (held < begin || held > end)) continue;
        ranked.emplace_back(std::move(held), document.first);
    }
    const size_t kept = std::min(count, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept), ranked.end(),
                      [reverse](const auto& a, const auto& b) {
                          if (a.first != b.first) return reverse ? a.first > b.first : a.first < b.first;
                          return a.second < b.second;
                      });
    for (size_t i = 0; i < kept; ++i) out.push_back(ranked[i].second);
}

}  // namespace

SortBuckets sortBucketsOf(const Xapian::Database& db) {
    const std::string stamp = db.get_metadata(kSortBucketsKey);
    if (stamp.empty()) return SortBuckets::kNone;
    return stamp == "1" ? SortBuckets::kMonths : SortBuckets::kMonthsAndDays;
}

void setSortBucket(Xapian::Document& document, Xapian::valueno slot, const std::string& value) {
    const std::string months = monthPrefix(slot);
    replaceTerm(document, months, months + value.substr(0, kMonthBytes));
    const std::string days = dayPrefix(slot);
    replaceTerm(document, days, days + value.substr(0, kDayBytes));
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

SortedTop sortedTopByBuckets(Xapian::Enquire& enquiry, const Xapian::Database& db, SortBuckets held,
                             const Xapian::Query& words, const LeafTerms& terms, Xapian::valueno slot,
                             const std::string& begin, const std::string& end, bool reverse, Xapian::doccount top) {
    const Level months(monthPrefix(slot), kMonthBytes, begin, end);
    const Level days(dayPrefix(slot), kDayBytes, begin, end);
    std::vector<Bucket> buckets;
    Xapian::TermIterator it = db.allterms_begin(months.prefix);
    it.skip_to(months.first);
    for (; it != db.allterms_end(months.prefix) && *it <= months.last; ++it) {
        buckets.push_back({*it, it.get_termfreq(), true});
    }
    if (reverse) std::reverse(buckets.begin(), buckets.end());

    // A month's days, in the order of the walk; only a month of a full "YYYY-MM" has its
    // own: the days of a shorter value's bucket begin with it, but so do other months'.
    auto daysOf = [&](const Bucket& month) {
        std::vector<Bucket> found;
        const std::string start = days.prefix + month.term.substr(months.prefix.size());
        for (Xapian::TermIterator day = db.allterms_begin(start); day != db.allterms_end(start); ++day) {
            if (*day >= days.first && *day <= days.last) found.push_back({*day, day.get_termfreq(), false});
        }
        if (reverse) std::reverse(found.begin(), found.end());
        return found;
    };
    auto divisible = [&](const Bucket& bucket) {
        return held == SortBuckets::kMonthsAndDays && bucket.month &&
               bucket.term.size() == months.prefix.size() + kMonthBytes;
    };

    auto needsCheck = [&](const Bucket& bucket) { return (bucket.month ? months : days).atEnd(bucket.term); };
    SortedTop result;
    // Each round takes the next buckets until they hold twice as many documents as the
    // round before, so that a query that few documents match needs few rounds; a month
    // that would hold far more than the round wants is taken day by day instead. Without
    // words every document of a bucket matches but those outside the range at its ends,
    // so a round wants just what is missing.
    uint64_t want = 2 * uint64_t{top};
    for (size_t next = 0; next < buckets.size() && result.ids.size() < top;) {
        if (words.empty()) want = top - result.ids.size();
        const size_t first = next;
        uint64_t taken = 0;
        while (next < buckets.size() && taken < want) {
            if (taken + buckets[next].documents > want && divisible(buckets[next])) {
                std::vector<Bucket> split = daysOf(buckets[next]);
                buckets.erase(buckets.begin() + static_cast<std::ptrdiff_t>(next));
                buckets.insert(buckets.begin() + static_cast<std::ptrdiff_t>(next), split.begin(), split.end());
                continue;
            }
            taken += buckets[next++].documents;
        }
        result.bucketDocuments += taken;
        want *= 2;
        if (first == next) break;
        const size_t wanted = top - result.ids.size();
        if (words.empty()) {
            appendInOrder(db, slot, begin, end, reverse, buckets.begin() + static_cast<std::ptrdiff_t>(first),
                          buckets.begin() + static_cast<std::ptrdiff_t>(next), needsCheck, wanted, result.ids);
            continue;
        }
        std::vector<Xapian::Query> group;
        for (size_t i = first; i < next; ++i) {
            const Bucket& bucket = buckets[i];
            if (needsCheck(bucket)) {
                group.emplace_back(Xapian::Query::OP_AND, terms(bucket.term),
                                   Xapian::Query((new RangeCheck(slot, begin, end))->release()));
            } else {
                group.push_back(terms(bucket.term));
            }
        }
        const Xapian::Query condition(Xapian::Query::OP_AND, Xapian::Query(Xapian::Query::OP_OR, group.begin(), group.end()),
                                      words);
        enquiry.set_query(condition);
        const Xapian::MSet matches = enquiry.get_mset(0, static_cast<Xapian::doccount>(wanted));
        for (Xapian::MSetIterator m = matches.begin(); m != matches.end(); ++m) result.ids.push_back(*m);
    }
    return result;
}
