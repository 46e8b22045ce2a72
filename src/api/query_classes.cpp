// The exported query objects: plain values with deep copies; the search checks them.
#include "quarnix.h"

// ---- QuarnQuerySyntax ----

QuarnQuerySyntax::QuarnQuerySyntax(QuerySyntaxOp nodeOp) : op(nodeOp) {}

// Without an operator the node gets O_AND, the same default that FTQuerySyntax has in the internal
// tree.
QuarnQuerySyntax::QuarnQuerySyntax(const QuarnField& field) : op(O_AND), searchField(field) {}

QuarnQuerySyntax::QuarnQuerySyntax(QuerySyntaxOp nodeOp, const QuarnField& field) : op(nodeOp), searchField(field) {}

// The children are held by value, so copying a node copies the whole subtree below it, one level
// of recursion for each level of the tree.
QuarnQuerySyntax::QuarnQuerySyntax(const QuarnQuerySyntax& other) = default;

QuarnQuerySyntax& QuarnQuerySyntax::operator=(const QuarnQuerySyntax& other) {
    if (this != &other) {
        // Copy the children first: other may be one of our own descendants.
        std::list<QuarnQuerySyntax> children = other.subSyntaxList;
        op = other.op;
        searchField = other.searchField;
        // The swap leaves the old children in the local list, which is destroyed at the end of the
        // block. If other was one of them, it is still alive while op and searchField are read
        // above.
        subSyntaxList.swap(children);
    }
    return *this;
}

QuarnQuerySyntax::~QuarnQuerySyntax() = default;

// The result is always 0. Depth is not checked here: a tree deeper than kMaxQueryDepth can be
// built, and the search refuses it.
int QuarnQuerySyntax::addQuarnQuerySyntax(const QuarnQuerySyntax& child) {
    // Copy before appending, so that appending a node to itself adds the node as it was.
    QuarnQuerySyntax copy(child);
    subSyntaxList.push_back(std::move(copy));
    return 0;
}

QuerySyntaxOp QuarnQuerySyntax::getQuarnQSOp() const { return op; }
QuarnField QuarnQuerySyntax::getSearchField() const { return searchField; }
// Returns a copy of every subtree below this node. Code that walks the tree should use
// QuarnQuerySyntaxAccess::children, which reads the list in place.
std::list<QuarnQuerySyntax> QuarnQuerySyntax::getSubQuarnQSList() const { return subSyntaxList; }

// ---- QuarnQrySrtFld ----

QuarnQrySrtFld::QuarnQrySrtFld() : reverse(false) {}
QuarnQrySrtFld::QuarnQrySrtFld(const std::u16string& name, bool descending) : fieldName(name), reverse(descending) {}
QuarnQrySrtFld::QuarnQrySrtFld(const QuarnQrySrtFld& other) = default;
QuarnQrySrtFld& QuarnQrySrtFld::operator=(const QuarnQrySrtFld& other) = default;
QuarnQrySrtFld::~QuarnQrySrtFld() = default;

// ---- QuarnQryRngFld ----

QuarnQryRngFld::QuarnQryRngFld() = default;
// The bounds are stored as given, without comparing them or checking their order.
QuarnQryRngFld::QuarnQryRngFld(const std::u16string& name, const std::u16string& lower, const std::u16string& upper)
    : fieldName(name), begin(lower), end(upper) {}
QuarnQryRngFld::QuarnQryRngFld(const QuarnQryRngFld& other) = default;
QuarnQryRngFld& QuarnQryRngFld::operator=(const QuarnQryRngFld& other) = default;
QuarnQryRngFld::~QuarnQryRngFld() = default;

// ---- QuarnQuery ----

QuarnQuery::QuarnQuery() : rootSyntax(QuarnField()), top(10000) {}
// The limit of 10000 matches the default of FTQuery::top; setTop replaces it.
QuarnQuery::QuarnQuery(const QuarnQuerySyntax& root) : rootSyntax(root), top(10000) {}
QuarnQuery::QuarnQuery(const QuarnQuery& other) = default;
QuarnQuery& QuarnQuery::operator=(const QuarnQuery& other) = default;
QuarnQuery::~QuarnQuery() = default;

// A query holds one sort field, so a second call replaces the first.
int QuarnQuery::setSortField(const QuarnQrySrtFld& field) {
    sortField = field;
    return 0;
}

int QuarnQuery::setRangeField(const QuarnQryRngFld& field) {
    rangeField = field;
    return 0;
}

// Any value is stored, zero and negative ones too, and the result is still 0.
int QuarnQuery::setTop(int value) {
    top = value;
    return 0;
}

QuarnQrySrtFld QuarnQuery::getSortField() const { return sortField; }
QuarnQryRngFld QuarnQuery::getRangeField() const { return rangeField; }
QuarnQuerySyntax QuarnQuery::getRootQuerySyntax() const { return rootSyntax; }
int QuarnQuery::getTop() const { return top; }
