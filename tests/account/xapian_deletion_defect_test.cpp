// The search library's defect that LeafTerms works around, shown with the library alone: a
// term that every document holds, in a database that has had one deletion, throws once a
// query without weight walks its posting list to the end. Each shape runs as built from
// raw terms and as LeafTerms builds it; the second must always answer, the first shows
// whether the defect is still there (when no raw shape throws any more, LeafTerms can go).
#include <gtest/gtest.h>
#include <xapian.h>

#include <functional>
#include <string>
#include <vector>

#include "account/leaf_terms.h"
#include "support/test_support.h"

namespace {

constexpr int kDocuments = 1100;  // more than the first posting chunk holds
const std::string kEvery = "\nmail";
const std::string kHalf = "half";

using TermOf = std::function<Xapian::Query(const std::string&)>;

struct Shape {
    const char* name;
    std::function<Xapian::Query(const TermOf&)> build;
    bool boolWeight;
    Xapian::doccount expected;
};

class XapianDeletionDefectTest : public ::testing::Test {
protected:
    void SetUp() override {
        Xapian::WritableDatabase db(m_dir.file("db"), Xapian::DB_CREATE_OR_OVERWRITE);
        for (int i = 0; i < kDocuments; ++i) {
            Xapian::Document document;
            document.add_boolean_term(kEvery);
            if (i % 2 == 0) document.add_boolean_term(kHalf);
            db.add_document(document);
        }
        db.commit();
        db.delete_document(5);
        db.commit();
    }

    // The number of matches, or -1 when the library threw.
    long matches(const Xapian::Query& query, bool boolWeight) {
        Xapian::Database db(m_dir.file("db"));
        try {
            Xapian::Enquire enquire(db);
            if (boolWeight) enquire.set_weighting_scheme(Xapian::BoolWeight());
            enquire.set_query(query);
            return static_cast<long>(enquire.get_mset(0, 5000).size());
        } catch (const Xapian::DatabaseCorruptError&) {
            return -1;
        }
    }

    testsupport::TempDir m_dir;
};

const Xapian::doccount kAll = kDocuments - 1;
const Xapian::doccount kHalfAlive = kDocuments / 2 - 1;  // docid 5 held it

const std::vector<Shape> kShapes = {
    {"lone term", [](const TermOf& t) { return t(kEvery); }, true, kAll},
    {"OR of the term with itself", [](const TermOf& t) { return Xapian::Query(Xapian::Query::OP_OR, t(kEvery), t(kEvery)); },
     true, kAll},
    {"AND with a rarer term", [](const TermOf& t) { return Xapian::Query(Xapian::Query::OP_AND, t(kEvery), t(kHalf)); },
     true, kHalfAlive},
    {"scaled by 0", [](const TermOf& t) { return Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT, t(kEvery), 0.0); },
     false, kAll},
    {"OR of a marker and everything else",
     [](const TermOf& t) {
         return Xapian::Query(Xapian::Query::OP_OR, t(kEvery),
                              Xapian::Query(Xapian::Query::OP_AND_NOT, LeafTerms::matchAll(), t(kEvery)));
     },
     true, kAll},
    {"AND NOT of the term", [](const TermOf& t) { return Xapian::Query(Xapian::Query::OP_AND_NOT, t(kEvery), t(kHalf)); },
     true, kAll - kHalfAlive},
};

}  // namespace

TEST_F(XapianDeletionDefectTest, LeafTermsAnswerEveryShapeWhereRawTermsMayThrow) {
    Xapian::Database db(m_dir.file("db"));
    const LeafTerms leafTerms(db);
    const TermOf raw = [](const std::string& term) { return Xapian::Query(term); };
    const TermOf worked = [&](const std::string& term) { return leafTerms(term); };
    int rawThrows = 0;
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        EXPECT_EQ(static_cast<long>(shape.expected), matches(shape.build(worked), shape.boolWeight));
        const long rawAnswer = matches(shape.build(raw), shape.boolWeight);
        if (rawAnswer < 0) {
            ++rawThrows;
        } else {
            EXPECT_EQ(static_cast<long>(shape.expected), rawAnswer);
        }
    }
    // With the default weighting the raw term reads fine: the defect is in the path of
    // postings without weight only.
    EXPECT_EQ(static_cast<long>(kAll), matches(Xapian::Query(kEvery), false));
    if (rawThrows == 0) {
        GTEST_SKIP() << "this Xapian (" << Xapian::version_string()
                     << ") no longer throws for any shape: LeafTerms (src/account/leaf_terms.h) can go";
    }
}
