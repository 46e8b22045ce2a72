// The readable query language of the command line, turned into the engine's query tree.
//
//   query   := and (OR and)*
//   and     := unit ([AND] unit)*            juxtaposition means AND
//   unit    := NOT unit | "-" unit | "(" query ")" | FIELD ":" value | FIELD ":" "(" query ")"
//            | value | "*"
//   value   := word | word"*" | "quoted text"   \" and \\ escape inside quotes
//
// AND, OR and NOT are operators in any case. A value without a field is looked for in
// every default field. The words of a value of a segmented field must all occur; quoted,
// they must stand next to each other (a phrase). FIELD:(a OR b) on a segmented field is
// one node whose words are joined with OR. A trailing "*" is dropped, since words match
// inside longer words anyway; "*" alone matches every document. A value of a range field
// ("date:2024-01..2024-03", "date:2024") bounds the range; one range joined to the rest
// with AND is the engine's own form, others (kernel OR date:2010, date:2009 OR date:2021)
// are left in the tree for the caller (bySets). Field names match in any case. Exclusions alone ("-b", "date:2024 -b") exclude from every message, or
// from the range; inside OR an exclusion is refused, as it would exclude from nothing.
#ifndef QUARNIX_TOOLS_CLI_QUERY_PARSER_H
#define QUARNIX_TOOLS_CLI_QUERY_PARSER_H

#include <set>
#include <string>
#include <vector>

#include "quarnix.h"

namespace cli {

struct QueryNode {
    enum Kind { TERM, AND, OR, NOT, ALL, RANGE };
    Kind kind = TERM;
    std::string field;     // TERM, RANGE
    std::string value;     // TERM: the words as typed; RANGE: the begin
    std::string end;       // RANGE only
    bool anyWord = false;  // TERM only: its words are joined with OR instead of AND
    bool phrase = false;   // TERM only: its words stand next to each other
    size_t pos = 0;        // where the unit begins in the text
    std::vector<QueryNode> children;
};

struct QueryOptions {
    std::string table;                       // named in error messages
    std::vector<std::string> defaultFields;  // searched by a value without a field
    std::set<std::string> segmentedFields;   // fields whose values are split into words
    std::set<std::string> searchableFields;  // empty: any name is passed to the engine
    std::set<std::string> rangeFields;       // FIELD:value bounds a range
    std::set<std::string> globFields;        // FIELD:value keeps '*' and '?' for the caller
};

struct QueryRange {
    std::string field;  // empty: the query names no range
    std::string begin, end;
    size_t pos = 0;
};

struct QueryParseResult {
    bool ok = false;
    bool hasTree = false;  // false when the query is "*", only a range, or only exclusions
    // Ranges stand inside OR or NOT, or there are several: root holds them as RANGE nodes
    // (and NOT anywhere), for a caller that combines the hits of its parts.
    bool bySets = false;
    QueryNode root;
    // When the query is only exclusions: what they exclude (root is then ALL). The engine
    // excludes only from a condition, so these are taken from the range's hits.
    std::vector<QueryNode> exclusions;
    QueryRange range;
    std::string error;    // what is wrong, for the user
    size_t errorPos = 0;  // byte offset in the query text
};

QueryParseResult parseQuery(const std::string& text, const QueryOptions& options);

QuarnQuerySyntax toSyntax(const QueryNode& node);

// A compact text form of an engine query tree, e.g. AND(subject:"hi", OR(body:"a b")).
// A node shows its operator unless it is a plain AND leaf.
std::string describeSyntax(const QuarnQuerySyntax& syntax);

}  // namespace cli

#endif
