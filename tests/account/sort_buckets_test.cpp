// Date-sorted top lists over a range read through the bucket terms: the same hits as a
// sort of every match, and work bounded by the top asked for, not by the range's size.
#include <gtest/gtest.h>
#include <xapian.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "account/leaf_terms.h"
#include "account/sort_buckets.h"
#include "support/test_support.h"

namespace {

constexpr Xapian::valueno kSlot = 4;
constexpr int kPerDay = 12;
const std::string kWord = "word";

// "YYYY-MM-DD HH:MM:SS" of day (from 2021-01-01, 28 days a month, for brevity) and hour.
std::string dateOf(int day, int hour) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:00:00", 2021 + day / 336, 1 + day / 28 % 12, 1 + day % 28,
                  hour);
    return text;
}

class SortBucketsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Xapian::WritableDatabase db(m_dir.file("db"), Xapian::DB_CREATE_OR_OVERWRITE);
        // Two years; hours out of document order, so that the sort decides, not the ids.
        for (int day = 0; day < 2 * 336; ++day) {
            for (int n = 0; n < kPerDay; ++n) {
                Xapian::Document document;
                const std::string value = dateOf(day, (n * 7) % kPerDay);
                document.add_value(kSlot, value);
                setSortBucket(document, kSlot, value);
                if (n % 3 == 0) document.add_boolean_term(kWord);
                db.add_document(document);
            }
        }
        db.commit();
        m_db = Xapian::Database(m_dir.file("db"));
    }

    // Every match sorted by value, ties in document order.
    std::vector<Xapian::docid> bruteForce(bool withWord, const std::string& begin, const std::string& end,
                                          bool reverse, size_t top) const {
        std::vector<std::pair<std::string, Xapian::docid>> found;
        for (Xapian::PostingIterator it = m_db.postlist_begin(""); it != m_db.postlist_end(""); ++it) {
            const Xapian::Document document = m_db.get_document(*it);
            const std::string value = document.get_value(kSlot);
            if (value < begin || value > end) continue;
            if (withWord) {
                Xapian::TermIterator term = document.termlist_begin();
                term.skip_to(kWord);
                if (term == document.termlist_end() || *term != kWord) continue;
            }
            found.emplace_back(value, *it);
        }
        std::stable_sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
            return reverse ? a.first > b.first : a.first < b.first;
        });
        std::vector<Xapian::docid> ids;
        for (size_t i = 0; i < found.size() && i < top; ++i) ids.push_back(found[i].second);
        return ids;
    }

    SortedTop byBuckets(SortBuckets held, bool withWord, const std::string& begin, const std::string& end,
                        bool reverse, Xapian::doccount top) const {
        Xapian::Enquire enquiry(m_db);
        enquiry.set_weighting_scheme(Xapian::BoolWeight());
        enquiry.set_docid_order(Xapian::Enquire::ASCENDING);
        enquiry.set_sort_by_value(kSlot, reverse);
        const LeafTerms terms(m_db);
        return sortedTopByBuckets(enquiry, m_db, held, withWord ? terms(kWord) : Xapian::Query(), terms, kSlot, begin,
                                  end, reverse, top);
    }

    testsupport::TempDir m_dir;
    Xapian::Database m_db;
};

TEST_F(SortBucketsTest, SameHitsAsTheFullSortWithWorkBoundedByTheTop) {
    struct Case {
        const char* name;
        bool withWord;
        std::string begin, end;
        bool reverse;
        Xapian::doccount top;
    };
    const std::vector<Case> cases = {
        {"newest of a year", false, "2021-01-01 00:00:00", "2021-12-28 23:59:59", true, 10},
        {"oldest of a year", false, "2022-01-01", "2022-12-31", false, 10},
        // The ends fall inside a day, whose bucket then holds values outside the range.
        {"newest, ends inside days", false, "2021-03-05 05:00:00", "2021-07-09 03:00:00", true, 10},
        {"oldest, ends inside days", false, "2021-03-05 05:00:00", "2021-07-09 03:00:00", false, 25},
        {"a word's newest", true, "2021-01-01", "2022-12-31", true, 10},
        {"within one day", false, "2022-02-03 02:00:00", "2022-02-03 08:00:00", true, 5},
        {"more than the range holds", true, "2022-02-03", "2022-02-04 23", false, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Xapian::docid> expected = bruteForce(c.withWord, c.begin, c.end, c.reverse, c.top);
        ASSERT_FALSE(expected.empty());
        for (SortBuckets held : {SortBuckets::kMonths, SortBuckets::kMonthsAndDays}) {
            const SortedTop top = byBuckets(held, c.withWord, c.begin, c.end, c.reverse, c.top);
            EXPECT_EQ(expected, top.ids) << (held == SortBuckets::kMonths ? "months" : "days");
            if (held == SortBuckets::kMonthsAndDays && !c.withWord) {
                // A month holds 336 documents; the top needs about twice itself, a day more.
                EXPECT_LE(top.bucketDocuments, 2 * uint64_t{c.top} + kPerDay);
            }
        }
    }
}

// A document's buckets follow its value when it changes, and one without a value sorts
// in the empty value's bucket, below every date.
TEST_F(SortBucketsTest, BucketsFollowTheValue) {
    Xapian::Document document;
    setSortBucket(document, kSlot, "2021-05-06 07:00:00");
    setSortBucket(document, kSlot, "2024-01-02 03:00:00");
    setSortBucket(document, kSlot + 1, "");
    std::vector<std::string> terms(document.termlist_begin(), document.termlist_end());
    const std::vector<std::string> expected = {"\x01" "4:2024-01", "\x01" "5:", "\x02" "4:2024-01-02", "\x02" "5:"};
    EXPECT_EQ(expected, terms);
}

}  // namespace
