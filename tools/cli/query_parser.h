// The readable query language of the command line, turned into the engine's query tree.
//
//   query   := and ("OR" and)*
//   and     := unit (["AND"] unit)*          juxtaposition means AND
//   unit    := "(" query ")" | FIELD ":" value | FIELD ":" "(" query ")" | value
//   value   := word | "quoted text"           \" and \\ escape inside quotes
//
// A value without a field is looked for in every default field. A value of a segmented
// field holds words that must all occur; FIELD:(a OR b) on a segmented field becomes one
// node whose words are joined with OR. There is no NOT: the engine has no negation.
#ifndef QUARNIX_TOOLS_CLI_QUERY_PARSER_H
#define QUARNIX_TOOLS_CLI_QUERY_PARSER_H

#include <set>
#include <string>
#include <vector>

#include "quarnix.h"

namespace cli {

struct QueryNode {
    enum Kind { TERM, AND, OR };
    Kind kind = TERM;
    std::string field;     // TERM only
    std::string value;     // TERM only: the words as typed
    bool anyWord = false;  // TERM only: its words are joined with OR instead of AND
    std::vector<QueryNode> children;
};

struct QueryOptions {
    std::string table;                       // named in error messages
    std::vector<std::string> defaultFields;  // searched by a value without a field
    std::set<std::string> segmentedFields;   // fields whose values are split into words
    std::set<std::string> searchableFields;  // empty: any name is passed to the engine
    std::set<std::string> rangeFields;       // named in the error for a range field used as a word field
};

struct QueryParseResult {
    bool ok = false;
    QueryNode root;
    std::string error;     // what is wrong, for the user
    size_t errorPos = 0;   // byte offset in the query text
};

QueryParseResult parseQuery(const std::string& text, const QueryOptions& options);

QuarnQuerySyntax toSyntax(const QueryNode& node);

// A compact text form of an engine query tree, e.g. AND(subject:"hi", OR(body:"a b")).
// A node shows its operator unless it is a plain AND leaf.
std::string describeSyntax(const QuarnQuerySyntax& syntax);

}  // namespace cli

#endif
