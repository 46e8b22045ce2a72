#include <gtest/gtest.h>

#include "cli/query_parser.h"

namespace {

cli::QueryOptions mailOptions() {
    cli::QueryOptions options;
    options.table = "mail";
    options.defaultFields = {"subject", "body"};
    options.segmentedFields = {"subject", "from", "to", "body"};
    options.searchableFields = {"id", "subject", "from", "to", "body"};
    options.rangeFields = {"date"};
    return options;
}

std::string tree(const std::string& query) {
    cli::QueryParseResult result = cli::parseQuery(query, mailOptions());
    if (!result.ok) return "error: " + result.error;
    return cli::describeSyntax(cli::toSyntax(result.root));
}

struct TreeCase {
    const char* query;
    const char* tree;
};

// The text of each query against the engine tree it becomes (operators, fields, values).
TEST(QueryParserTest, BuildsTheEngineTree) {
    const TreeCase cases[] = {
        {"subject:hello", "subject:\"hello\""},
        {"subject:hello body:\"lo wo\"", "AND(subject:\"hello\", PHRASE(body:\"lo wo\"))"},
        // AND binds tighter than OR.
        {"subject:hello body:lo OR from:alice@example.org",
         "OR(AND(subject:\"hello\", body:\"lo\"), from:\"alice@example.org\")"},
        {"subject:a AND (body:b OR body:c)", "AND(subject:\"a\", OR(body:\"b\", body:\"c\"))"},
        {"subject:a OR subject:b OR subject:c", "OR(subject:\"a\", subject:\"b\", subject:\"c\")"},
        {"subject:a (subject:b subject:c)", "AND(subject:\"a\", subject:\"b\", subject:\"c\")"},
        {"((subject:a))", "subject:\"a\""},
        // A segmented field's group of words is one node, its words joined by the node's operator.
        {"body:(alpha OR beta)", "OR(body:\"alpha beta\")"},
        {"body:(alpha beta)", "body:\"alpha beta\""},
        {"body:(alpha OR \"beta gamma\")", "OR(body:\"alpha\", PHRASE(body:\"beta gamma\"))"},
        // An exact field keeps one term per value.
        {"id:(x1 OR y2)", "OR(id:\"x1\", id:\"y2\")"},
        {"hello", "OR(subject:\"hello\", body:\"hello\")"},
        {"\"two words\"", "OR(PHRASE(subject:\"two words\"), PHRASE(body:\"two words\"))"},
        {"\"one\"", "OR(subject:\"one\", body:\"one\")"},
        {"subject:re:hello", "subject:\"re:hello\""},
        {"body:\"say \\\"hi\\\" \\\\o/\"", "PHRASE(body:\"say \\\"hi\\\" \\\\o/\")"},
        // Operators in any case; a quoted one is a word.
        {"subject:a or subject:b", "OR(subject:\"a\", subject:\"b\")"},
        {"subject:a And subject:b", "AND(subject:\"a\", subject:\"b\")"},
        {"subject:a \"or\"", "AND(subject:\"a\", OR(subject:\"or\", body:\"or\"))"},
        // Exclusions: the first part matches, none of the others.
        {"openbmc -kernel", "AND_NOT(OR(subject:\"openbmc\", body:\"openbmc\"), OR(subject:\"kernel\", body:\"kernel\"))"},
        {"subject:a NOT subject:b", "AND_NOT(subject:\"a\", subject:\"b\")"},
        {"subject:a not body:b -from:c", "AND_NOT(subject:\"a\", body:\"b\", from:\"c\")"},
        {"subject:a subject:b -body:c", "AND_NOT(AND(subject:\"a\", subject:\"b\"), body:\"c\")"},
        {"subject:a -(body:b OR body:c)", "AND_NOT(subject:\"a\", OR(body:\"b\", body:\"c\"))"},
        {"subject:(a -b)", "AND_NOT(subject:\"a\", subject:\"b\")"},
        {"(subject:a -body:b) OR from:c", "OR(AND_NOT(subject:\"a\", body:\"b\"), from:\"c\")"},
        {"subject:a-b", "subject:\"a-b\""},
        // A trailing '*' is dropped; '*' joined with AND adds nothing.
        {"subject:kern*", "subject:\"kern\""},
        {"subject:kern* * body:x", "AND(subject:\"kern\", body:\"x\")"},
        {"subject:你好 from:\"Jürgen\"", "AND(subject:\"你好\", from:\"Jürgen\")"},
        {"  subject:x\t", "subject:\"x\""},
        // Field names in any case, as the schema spells them.
        {"Subject:patch SUBJECT:(a OR b)", "AND(subject:\"patch\", OR(subject:\"a b\"))"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.tree, tree(c.query)) << c.query;
}

struct ErrorCase {
    const char* query;
    const char* message;  // a part of the error text
    size_t position;
};

TEST(QueryParserTest, RefusesMalformedQueriesWithPosition) {
    const ErrorCase cases[] = {
        {"", "empty", 0},
        {"   ", "empty", 0},
        {"subject:", "needs a value", 8},
        {"subject: hello", "needs a value", 8},
        {"(subject:a", "not closed", 0},
        {"subject:a)", "without a matching", 9},
        {"subject:a OR", "OR needs a condition on its right", 10},
        {"OR subject:a", "needs a condition on its left", 0},
        {"subject:a AND AND subject:b", "AND needs a condition on its right", 10},
        {"(subject:a OR (-subject:b))", "inside OR", 15},
        {"subject:a OR (-subject:b -subject:c)", "needs something to exclude from", 14},
        {"subject:a OR -subject:b", "inside OR", 13},
        {"subject:a NOT", "NOT needs a condition on its right", 10},
        {"subject:a -*", "excludes everything", 10},
        {"date:2024..2025..2026", "one '..'", 5},
        {"date:(2024)", "not a group", 5},
        {"id:abc*", "matched whole", 3},
        {"subject:*", "'*' stands alone", 8},
        {"size:2", "(searchable: body, from, id, subject, to)", 0},
        {"body:\"unclosed", "not closed", 5},
        {"subject:(body:x)", "inside the group", 9},
        {"body:\"\"", "empty", 5},
        {"subject:a ()", "missing before ')'", 11},
    };
    for (const auto& c : cases) {
        cli::QueryParseResult result = cli::parseQuery(c.query, mailOptions());
        EXPECT_FALSE(result.ok) << c.query;
        EXPECT_NE(std::string::npos, result.error.find(c.message)) << c.query << " -> " << result.error;
        EXPECT_EQ(c.position, result.errorPos) << c.query;
    }
}

// Ranges inside OR or NOT, or more than one, stay in the tree for the caller to combine;
// one range joined with AND is still taken out of it.
TEST(QueryParserTest, RangesTheEngineCannotTakeStayInTheTree) {
    const std::pair<const char*, bool> cases[] = {
        {"kernel OR date:2010", true},
        {"date:2009 OR date:2021", true},
        {"date:2009 date:2021", true},
        {"-date:2010", true},
        {"subject:a (date:2010 OR date:2012)", true},
        {"subject:a date:2010", false},
        {"date:2010", false},
    };
    for (const auto& c : cases) {
        cli::QueryParseResult result = cli::parseQuery(c.first, mailOptions());
        ASSERT_TRUE(result.ok) << c.first << ": " << result.error;
        EXPECT_EQ(c.second, result.bySets) << c.first;
        EXPECT_EQ(c.second, result.range.field.empty()) << c.first;
    }
    cli::QueryParseResult both = cli::parseQuery("date:2009 OR date:2021..2022", mailOptions());
    ASSERT_EQ(cli::QueryNode::OR, both.root.kind);
    ASSERT_EQ(2u, both.root.children.size());
    EXPECT_EQ(cli::QueryNode::RANGE, both.root.children[1].kind);
    EXPECT_EQ("2021", both.root.children[1].value);
    EXPECT_EQ("2022", both.root.children[1].end);
}

// A range field's value bounds the range, "*" leaves no tree, and neither stays in it.
TEST(QueryParserTest, RangesAndEverythingLeaveTheTree) {
    struct Case {
        const char* query;
        bool hasTree;
        const char* begin;
        const char* end;
    };
    const Case cases[] = {
        {"date:2024", false, "2024", "2024"},
        {"date:2024-01..2024-03 subject:a", true, "2024-01", "2024-03"},
        {"subject:a AND date:..3d", true, "", "3d"},
        {"date:yesterday..", false, "yesterday", ""},
        {"*", false, "", ""},
        {"* OR subject:a", false, "", ""},
    };
    for (const auto& c : cases) {
        cli::QueryParseResult result = cli::parseQuery(c.query, mailOptions());
        ASSERT_TRUE(result.ok) << c.query << ": " << result.error;
        EXPECT_EQ(c.hasTree, result.hasTree) << c.query;
        EXPECT_EQ(c.begin, result.range.begin) << c.query;
        EXPECT_EQ(c.end, result.range.end) << c.query;
    }
    EXPECT_EQ("subject:\"a\"", tree("date:2024 subject:a"));

    // Exclusions alone exclude from every message, or from the range.
    for (const char* query : {"NOT subject:a", "-subject:a", "date:2024 -subject:a", "* -subject:a -body:b"}) {
        cli::QueryParseResult result = cli::parseQuery(query, mailOptions());
        ASSERT_TRUE(result.ok) << query << ": " << result.error;
        EXPECT_FALSE(result.hasTree) << query;
        ASSERT_FALSE(result.exclusions.empty()) << query;
        EXPECT_EQ("subject:\"a\"", cli::describeSyntax(cli::toSyntax(result.exclusions.front()))) << query;
    }
    EXPECT_EQ(2u, cli::parseQuery("* -subject:a -body:b", mailOptions()).exclusions.size());
    EXPECT_TRUE(cli::parseQuery("subject:x -subject:a", mailOptions()).exclusions.empty());
}

// Without default fields a bare value cannot be placed; without a list of searchable
// fields every name goes to the engine, which decides.
TEST(QueryParserTest, OptionsDecideBareValuesAndFieldChecks) {
    cli::QueryOptions options;
    options.table = "contact";
    cli::QueryParseResult bare = cli::parseQuery("alice", options);
    EXPECT_FALSE(bare.ok);
    EXPECT_NE(std::string::npos, bare.error.find("no default fields"));
    cli::QueryParseResult any = cli::parseQuery("whatever:x", options);
    ASSERT_TRUE(any.ok);
    EXPECT_EQ("whatever:\"x\"", cli::describeSyntax(cli::toSyntax(any.root)));
}

// The tree carries the operator on each node, so the engine joins the right parts.
TEST(QueryParserTest, NodesCarryOperatorsAndChildrenInOrder) {
    cli::QueryParseResult result = cli::parseQuery("body:(a OR b) subject:c", mailOptions());
    ASSERT_TRUE(result.ok);
    QuarnQuerySyntax root = cli::toSyntax(result.root);
    EXPECT_EQ(O_AND, root.getQuarnQSOp());
    EXPECT_TRUE(root.getSearchField().getName().empty());
    std::list<QuarnQuerySyntax> children = root.getSubQuarnQSList();
    ASSERT_EQ(2u, children.size());
    EXPECT_EQ(O_OR, children.front().getQuarnQSOp());
    EXPECT_EQ(u"body", children.front().getSearchField().getName());
    EXPECT_EQ(u"a b", children.front().getSearchField().getValue());
    EXPECT_TRUE(children.front().getSubQuarnQSList().empty());
    EXPECT_EQ(O_AND, children.back().getQuarnQSOp());
    EXPECT_EQ(u"c", children.back().getSearchField().getValue());
}

}  // namespace
