// In-place reads of the exported query objects for the facade, which converts them on
// every search: the public getters return copies, and copying each subtree at each level
// of a deep tree would cost time quadratic in its depth.
#ifndef QUARNIX_API_QUERY_ACCESS_H
#define QUARNIX_API_QUERY_ACCESS_H

#include <list>

#include "quarnix.h"

struct QuarnQuerySyntaxAccess {
    static const QuarnQuerySyntax& root(const QuarnQuery& query) { return query.rootSyntax; }
    static QuerySyntaxOp op(const QuarnQuerySyntax& node) { return node.op; }
    static const QuarnField& field(const QuarnQuerySyntax& node) { return node.searchField; }
    static const std::list<QuarnQuerySyntax>& children(const QuarnQuerySyntax& node) { return node.subSyntaxList; }
};

#endif
