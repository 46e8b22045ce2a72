// The exported query objects are plain values: defaults, unchecked setters and deep,
// independent copies of the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "base/records.h"
#include "quarnix.h"

namespace {

// A name and value are enough to build a node here; later checks tell nodes apart by the field
// name alone.
QuarnQuerySyntax leafNode(const std::u16string& name, const std::u16string& value) {
    return QuarnQuerySyntax(QuarnField(name, value));
}

std::u16string nameOf(const QuarnQuerySyntax& node) {
    return node.getSearchField().getName();
}

// Names of the children, in order.
std::vector<std::u16string> childNames(const QuarnQuerySyntax& node) {
    std::vector<std::u16string> names;
    for (const QuarnQuerySyntax& child : node.getSubQuarnQSList()) names.push_back(nameOf(child));
    return names;
}

// A node without children counts as 1, and each level above adds one. The recursion ends only
// because the tree is finite, so a node that really held itself would never return from here.
size_t depthOf(const QuarnQuerySyntax& node) {
    size_t deepest = 0;
    for (const QuarnQuerySyntax& child : node.getSubQuarnQSList()) deepest = std::max(deepest, depthOf(child));
    return deepest + 1;
}

}  // namespace

TEST(QueryClassesTest, DefaultQueryIsAnEmptyLeafWithTop10000) {
    QuarnQuery query;
    EXPECT_EQ(10000, query.getTop());
    EXPECT_TRUE(query.getSortField().fieldName.empty());
    EXPECT_FALSE(query.getSortField().reverse);
    QuarnQryRngFld range = query.getRangeField();
    EXPECT_TRUE(range.fieldName.empty() && range.begin.empty() && range.end.empty());

    QuarnQuerySyntax root = query.getRootQuerySyntax();
    EXPECT_EQ(O_AND, root.getQuarnQSOp());
    EXPECT_TRUE(root.getSearchField().getName().empty());
    EXPECT_TRUE(root.getSearchField().getValue().empty());
    EXPECT_EQ(QuarnField::FIELD_TEXT, root.getSearchField().getFTField()->type);
    EXPECT_TRUE(root.getSubQuarnQSList().empty());

    QuarnQuerySyntax opNode(O_OR);
    EXPECT_EQ(O_OR, opNode.getQuarnQSOp());
    EXPECT_TRUE(opNode.getSearchField().getName().empty());
}

// Setters store whatever they are given; only the search judges the values.
TEST(QueryClassesTest, SettersStoreValuesUnchecked) {
    QuarnQuery query(leafNode(u"subject", u"x"));
    // Zero and a negative number are included because a range check in setTop would reject or
    // change them. The getter must give back exactly what was passed.
    for (int top : {0, -5, 1}) {
        EXPECT_EQ(0, query.setTop(top));
        EXPECT_EQ(top, query.getTop());
    }
    EXPECT_EQ(0, query.setSortField(QuarnQrySrtFld(u"date", true)));
    // The begin "2009" sorts after the end "2008", so a setter that checked or swapped the bounds
    // would fail the two reads below.
    EXPECT_EQ(0, query.setRangeField(QuarnQryRngFld(u"date", u"2009", u"2008")));
    EXPECT_EQ(u"date", query.getSortField().fieldName);
    EXPECT_TRUE(query.getSortField().reverse);
    EXPECT_EQ(u"2009", query.getRangeField().begin);
    EXPECT_EQ(u"2008", query.getRangeField().end);
    EXPECT_EQ(u"subject", nameOf(query.getRootQuerySyntax()));
}

// Children are deep copies in insertion order; later changes to the child, or to a
// returned list, do not reach the tree.
TEST(QueryClassesTest, ChildrenAreIndependentCopies) {
    QuarnQuerySyntax root(O_OR);
    QuarnQuerySyntax child = leafNode(u"a", u"1");
    EXPECT_EQ(0, root.addQuarnQuerySyntax(child));
    // The grandchild is added only after root has taken its copy. If root shared the child, the
    // front child's list would no longer be empty below.
    child.addQuarnQuerySyntax(leafNode(u"deep", u"2"));
    root.addQuarnQuerySyntax(leafNode(u"b", u"3"));

    EXPECT_EQ(std::vector<std::u16string>({u"a", u"b"}), childNames(root));
    EXPECT_TRUE(root.getSubQuarnQSList().front().getSubQuarnQSList().empty());
    std::list<QuarnQuerySyntax> children = root.getSubQuarnQSList();
    children.clear();
    EXPECT_EQ(2u, root.getSubQuarnQSList().size());
}

// Appending a node to itself appends the node as it was; the tree stays finite.
TEST(QueryClassesTest, AppendingANodeToItselfAddsItsFormerSelf) {
    QuarnQuerySyntax node(O_AND, QuarnField(u"self", u"v"));
    node.addQuarnQuerySyntax(leafNode(u"a", u"1"));
    // The argument is the very object being changed, so the copy has to be complete before the
    // child list grows. At this point the node holds just "a", and that is the state the new child
    // must have.
    node.addQuarnQuerySyntax(node);
    EXPECT_EQ(std::vector<std::u16string>({u"a", u"self"}), childNames(node));
    EXPECT_EQ(std::vector<std::u16string>({u"a"}), childNames(node.getSubQuarnQSList().back()));
    // The three levels are the node, its copy named "self", and the "a" inside that copy.
    EXPECT_EQ(3u, depthOf(node));
}

// Copies and assignments of trees and queries are separate trees; an operator outside
// the two known ones survives copying.
TEST(QueryClassesTest, CopiesAreDeepAndKeepAnyOperator) {
    // The cast makes an operator value with no enumerator behind it, which is why it is compared
    // as an int further down.
    QuarnQuerySyntax odd(static_cast<QuerySyntaxOp>(2));
    odd.addQuarnQuerySyntax(leafNode(u"a", u"1"));
    QuarnQuerySyntax copy(odd);
    QuarnQuerySyntax assigned(O_OR);
    assigned = odd;
    // Both copies exist by now and must go on listing only "a", while odd itself lists "a" and
    // "b".
    odd.addQuarnQuerySyntax(leafNode(u"b", u"2"));
    for (const QuarnQuerySyntax* node : {&copy, &assigned}) {
        EXPECT_EQ(2, static_cast<int>(node->getQuarnQSOp()));
        EXPECT_EQ(std::vector<std::u16string>({u"a"}), childNames(*node));
    }

    // The query takes odd after the second leaf was added, so its copies are expected to show two
    // children where copy and assigned show one.
    QuarnQuery query(odd);
    query.setTop(5);
    QuarnQuery queryCopy(query);
    QuarnQuery queryAssigned;
    queryAssigned = query;
    // Top was 5 when the query was copied and assigned. The new top and the sort field set next
    // belong to the source alone, so the copies must still report 5 and an empty sort name.
    query.setTop(7);
    query.setSortField(QuarnQrySrtFld(u"s", false));
    for (const QuarnQuery* q : {&queryCopy, &queryAssigned}) {
        EXPECT_EQ(5, q->getTop());
        EXPECT_TRUE(q->getSortField().fieldName.empty());
        EXPECT_EQ(std::vector<std::u16string>({u"a", u"b"}), childNames(q->getRootQuerySyntax()));
    }
    // Self-assignment keeps the tree.
    QuarnQuerySyntax& alias = assigned;
    // An assignment that cleared its own children before copying from the source would lose "a"
    // here, because both sides are one object. Going through a reference also avoids the compiler
    // warning for plain self-assignment.
    assigned = alias;
    EXPECT_EQ(std::vector<std::u16string>({u"a"}), childNames(assigned));
}

TEST(QueryClassesTest, SortAndRangeFieldsCopyTheirMembers) {
    QuarnQrySrtFld sort(u"date", true);
    QuarnQrySrtFld sortCopy(sort);
    QuarnQrySrtFld sortAssigned;
    sortAssigned = sort;
    // Changing the source after both copies were made shows whether they hold their own strings.
    sort.fieldName = u"other";
    EXPECT_EQ(u"date", sortCopy.fieldName);
    EXPECT_TRUE(sortAssigned.reverse);

    QuarnQryRngFld range(u"date", u"a", u"b");
    QuarnQryRngFld rangeAssigned;
    rangeAssigned = range;
    range.end = u"z";
    EXPECT_EQ(u"b", rangeAssigned.end);
    // The temporary is copied from an assigned object, so the value has passed through assignment
    // and then copy construction.
    EXPECT_EQ(u"a", QuarnQryRngFld(rangeAssigned).begin);
}
