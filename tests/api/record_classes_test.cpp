/*
 * Checks the exported record classes: documents, fields, hits, accounts and the release helper.
 * Text goes in as UTF-16 and is compared as UTF-8 in the inner records reached through
 * getFTDocument, getFTField and getFTHits. The copy tests share one order: copy first, change or
 * clear the source next, then read the copy.
 */
#include <gtest/gtest.h>

#include <list>

#include "base/error_codes.h"
#include "base/records.h"
#include "quarnix.h"
#include "support/test_support.h"

using testsupport::u16;

TEST(QuarnDocumentTest, DuplicateNameRefusedAndCaseMatters) {
    QuarnDocument doc;
    EXPECT_EQ(0, doc.addField(u"subject", u"one"));
    EXPECT_EQ(kErrObjectFound, doc.addField(u"subject", u"two"));
    // Names are compared by exact bytes, so "Subject" is a second field and the count below is 2.
    EXPECT_EQ(0, doc.addField(u"Subject", u"three"));
    const auto& fields = doc.getFTDocument()->fields;
    ASSERT_EQ(2u, fields.size());
    EXPECT_EQ("one", fields.at("subject").value);  // the refused add left it unchanged
}

TEST(QuarnDocumentTest, FieldsComeInByteOrderOfNames) {
    QuarnDocument doc;
    doc.addField(u"b", u"2");
    doc.addField(u"a", u"1");
    doc.addField(QuarnField(u"c", u"3", QuarnField::FIELD_HTML));
    std::string order;
    for (const auto& entry : doc.getFTDocument()->fields) order += entry.first;
    // The fields were added as b, a, c; iteration gives them sorted, not in the order they were
    // added.
    EXPECT_EQ("abc", order);
    EXPECT_EQ(QuarnField::FIELD_HTML, doc.getFTDocument()->fields.at("c").type);
}

TEST(QuarnDocumentTest, AddedFieldIsACopy) {
    QuarnDocument doc;
    QuarnField field(u"name", u"before");
    doc.addField(field);
    field.setValue(u"after");
    EXPECT_EQ("before", doc.getFTDocument()->fields.at("name").value);
}

TEST(QuarnFieldTest, ConvertsToUtf8AndCutsAtNul) {
    std::u16string name = u"na";
    // The NUL is appended on its own because a string built from a plain literal would already end
    // there. The name has five units, and only the two before the NUL reach the stored field.
    name += u'\0';
    name += u"me";
    QuarnField field(name, u16("Grüße 日本"));
    EXPECT_EQ("na", field.getFTField()->name);
    EXPECT_EQ("Grüße 日本", field.getFTField()->value);
    EXPECT_EQ(u16("Grüße 日本"), field.getValue());
    EXPECT_EQ(QuarnField::FIELD_TEXT, field.getFTField()->type);
}

TEST(QuarnFieldTest, CopiesAreIndependent) {
    QuarnField a(u"n", u"v", QuarnField::FIELD_HTML);
    QuarnField b(a);
    QuarnField c;
    c = a;
    a.setValue(u"changed");
    EXPECT_EQ(u"v", b.getValue());
    EXPECT_EQ(u"v", c.getValue());
    EXPECT_EQ(QuarnField::FIELD_HTML, c.getFTField()->type);
    // Equal contents are not enough: each field must own a separate inner record.
    EXPECT_NE(a.getFTField(), b.getFTField());
}

TEST(QuarnHitsTest, OutOfRangeIndexGivesEmptyAndCopiesSurviveClear) {
    QuarnHits hits;
    hits.getFTHits()->hits = {"first", u8"zweite"};
    EXPECT_EQ(2, hits.size());
    EXPECT_EQ(u"first", hits.getDocReturnData(0));
    // With two hits the valid indexes are 0 and 1, so 2 is the first one past the end.
    for (int index : {-1, 2, 1000}) EXPECT_EQ(u"", hits.getDocReturnData(index)) << index;
    QuarnHits copy(hits);
    hits.clear();
    EXPECT_EQ(0, hits.size());
    EXPECT_EQ(2, copy.size());
}

TEST(QuarnAccountTest, CopyAndAssignAreDeep) {
    QuarnAccount a(u"acc", u"/data/acc");
    QuarnAccount b(a);
    QuarnAccount c;
    c = a;
    a.setAccountId(u"other");
    EXPECT_EQ(u"acc", b.getAccountId());
    EXPECT_EQ(u"acc", c.getAccountId());
    EXPECT_EQ(u"/data/acc", c.getDataPath());
}

TEST(QuarnUtilTest, ReleaseNullIsHarmless) {
    QuarnUtil::releaseWString(nullptr);
    // The block comes from malloc and releaseWString takes it over, so the test must not free it
    // again.
    auto* buffer = static_cast<char16_t*>(malloc(4 * sizeof(char16_t)));
    QuarnUtil::releaseWString(buffer);
}
