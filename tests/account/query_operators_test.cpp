// The operators beyond AND and OR (exclusion and phrase), and the table marker that keeps
// one table's search from answering with another table's records.
#include "account/account_node_fixture.h"
#include "account/ngram_layout.h"

namespace {

using Hits = std::vector<std::string>;

FTQuerySyntax node(QuerySyntaxOp op, const std::string& name = "", const std::string& value = "",
                   std::list<FTQuerySyntax> children = {}) {
    FTQuerySyntax result;
    result.op = op;
    result.field = FTField(name, value);
    result.children = std::move(children);
    return result;
}

FTQuery queryOf(const FTQuerySyntax& root) {
    FTQuery query;
    query.root = root;
    return query;
}

}  // namespace

using QueryOperatorsTest = AccountNodeTest;

class PhraseTest : public AccountNodeTest, public ::testing::WithParamInterface<TermLayout> {};

// A phrase's words stand in order with only separators between them, any number of them
// (line ends take no position, so none at all as well); its end words still match inside
// longer words; any other character between them breaks it. The same in both layouts.
TEST_P(PhraseTest, WordsStandNextToEachOther) {
    reopenNode(GetParam());
    const std::vector<std::pair<std::string, std::string>> bodies = {
        {"one space", "device tree"},      {"three spaces", "device   tree"},
        {"tab and line end", "device\t\r\ntree"}, {"ideographic space", "device\u3000tree"},
        {"hyphen", "device-tree"},         {"no-break space", "device\u00A0tree"},
        {"reversed", "tree device"},       {"word between", "device a tree"},
        {"comma", "device, tree"},         {"longer words", "xdevice treex"},
    };
    for (const auto& body : bodies) insertMail({{"id", body.first}, {"body", body.second}, {"note", body.first}});
    ASSERT_EQ(GetParam(), stampedTermLayout(readIndex()));
    struct Case {
        const char* value;
        Hits expected;
    };
    const Hits adjacent = {"one space", "three spaces", "tab and line end", "ideographic space", "longer words"};
    const std::vector<Case> cases = {
        {"device tree", adjacent},
        {"vice tre", adjacent},
        {"DEVICE  TREE", adjacent},
        {"device a tree", {"word between"}},
        {"tree device", {"reversed"}},
        {"device tree x", {"longer words"}},
        {"e t", adjacent},
        // The middle word of three must be whole.
        {"vice a tr", {"word between"}},
        {"ice  a  tr", {"word between"}},
        // The last word must begin the next word, the first must end its own.
        {"ice  a  re", {}},
        {"devic tree", {}},
        {"device, tree", {"comma"}},
        // One word is a word, as with AND.
        {"evice", {"one space", "three spaces", "tab and line end", "ideographic space", "hyphen", "no-break space",
                   "reversed", "word between", "comma", "longer words"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.expected, hitsOf(queryOf(node(O_PHRASE, "body", c.value))));
    }
    // On a whole-value field a phrase is the value's one term; children join with AND.
    insertMail({{"id", "w"}, {"subject", "devicetree"}, {"body", "device tree"}, {"note", "whole"}});
    EXPECT_EQ(Hits({"whole"}), hitsOf(queryOf(node(O_PHRASE, "subject", "DeviceTree"))));
    EXPECT_EQ(Hits({"whole"}),
              hitsOf(queryOf(node(O_PHRASE, "body", "vice tr", {node(O_AND, "subject", "devicetree")}))));
}

INSTANTIATE_TEST_SUITE_P(Layouts, PhraseTest, ::testing::Values(TermLayout::kChar, TermLayout::kNgram),
                         [](const ::testing::TestParamInfo<TermLayout>& info) {
                             return std::string(termLayoutName(info.param));
                         });

// Exclusion: the first part matches and none of the others; a node with exclusions but no
// positive part is refused.
TEST_F(QueryOperatorsTest, ExclusionKeepsTheFirstPartWithoutTheOthers) {
    insertMail({{"id", "1"}, {"subject", "red"}, {"body", "openbmc kernel"}, {"note", "bmc+kernel"}});
    insertMail({{"id", "2"}, {"subject", "red"}, {"body", "openbmc docs"}, {"note", "bmc"}});
    insertMail({{"id", "3"}, {"subject", "blue"}, {"body", "openbmc sky"}, {"note", "bmc+sky"}});
    insertMail({{"id", "4"}, {"subject", "red"}, {"body", "kernel"}, {"note", "kernel"}});
    struct Case {
        const char* what;
        FTQuerySyntax root;
        Hits expected;
    };
    const std::vector<Case> cases = {
        {"one excluded", node(O_AND_NOT, "body", "openbmc", {node(O_AND, "body", "kernel")}), {"bmc", "bmc+sky"}},
        {"several excluded",
         node(O_AND_NOT, "body", "openbmc", {node(O_AND, "body", "kernel"), node(O_AND, "subject", "blue")}),
         {"bmc"}},
        // The own value's words are the positive part as a whole.
        {"own words joined with AND", node(O_AND_NOT, "body", "bmc ern", {node(O_AND, "subject", "blue")}),
         {"bmc+kernel"}},
        {"first child positive", node(O_AND_NOT, "", "", {node(O_AND, "subject", "red"), node(O_AND, "body", "docs")}),
         {"bmc+kernel", "kernel"}},
        {"nothing to exclude", node(O_AND_NOT, "body", "sky"), {"bmc+sky"}},
        {"nested", node(O_OR, "", "", {node(O_AND_NOT, "body", "kernel", {node(O_AND, "body", "openbmc")}),
                                        node(O_AND, "body", "sky")}),
         {"bmc+sky", "kernel"}},
        {"phrase excluded", node(O_AND_NOT, "subject", "red", {node(O_PHRASE, "body", "bmc ker")}), {"bmc", "kernel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, hitsOf(queryOf(c.root)));
    }

    // A part keeps its place when it gives no condition, so an exclusion never becomes
    // the positive part.
    const std::vector<std::pair<const char*, FTQuerySyntax>> refused = {
        {"empty first child", node(O_AND_NOT, "", "", {node(O_AND), node(O_AND, "body", "kernel")})},
        {"separators only", node(O_AND_NOT, "body", "  \t ", {node(O_AND, "body", "kernel")})},
        {"inside a tree", node(O_AND, "subject", "red", {node(O_AND_NOT, "", "", {node(O_OR), node(O_AND, "body", "x")})})},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(kErrNothingToExclude, searchCode(queryOf(c.second)));
    }
    // An exclusion node without any condition adds nothing, as other empty nodes do.
    EXPECT_EQ(kErrQueryFormat, searchCode(queryOf(node(O_AND_NOT, "", "", {node(O_AND), node(O_OR)}))));
}

// 0, 1, 16 and 17 are operators; everything between and beyond stays refused.
TEST_F(QueryOperatorsTest, OnlyKnownOperatorValuesAreAccepted) {
    insertMail({{"id", "1"}, {"subject", "x"}, {"note", "n"}});
    for (int op = -1; op <= 20; ++op) {
        SCOPED_TRACE(op);
        const bool known = op == O_OR || op == O_AND || op == O_AND_NOT || op == O_PHRASE;
        EXPECT_EQ(known ? kOk : kErrUnsupportedOperator,
                  searchCode(queryOf(node(static_cast<QuerySyntaxOp>(op), "subject", "x"))));
    }
}

// A range with an empty begin takes in the searched table's records without a value,
// never another table's records (which lack the value just as well).
TEST_F(QueryOperatorsTest, EmptyBeginRangeStaysInItsTable) {
    insertMail({{"id", "1"}, {"date", "2008-03-01"}, {"note", "dated mail"}});
    insertMail({{"id", "2"}, {"subject", "x"}, {"note", "undated mail"}});
    ASSERT_EQ(0, applyBatch({insertTask({{"key", "p1"}, {"content", "page1"}}, "page")}));
    ASSERT_EQ(0, applyBatch({updateTask(field("key", "p1"), {{"content", "page2"}}, "page")}));
    FTQuery query;
    query.rangeFieldName = "date";
    query.rangeEnd = "2008-12-31";
    EXPECT_EQ(Hits({"dated mail", "undated mail"}), hitsOf(query));
    query.rangeBegin = "2008";
    EXPECT_EQ(Hits({"dated mail"}), hitsOf(query));
    EXPECT_EQ(Hits({"page2"}), hitsOf(leafQuery("content", "page"), "page"));
}

// An index written before documents named their table keeps its old answers for the
// unmarked documents, and an update marks a document.
TEST_F(QueryOperatorsTest, UnmarkedDocumentsOfAnOlderIndexCountForEveryTable) {
    insertMail({{"id", "new"}, {"subject", "x"}, {"note", "marked mail"}});
    m_node->unInit();
    {
        Xapian::WritableDatabase db(dataDir("index"));
        Xapian::Document old;
        old.add_term("mail_idold");
        old.set_data("unmarked mail");
        db.add_document(old);
        db.commit();
    }
    reopenNode();
    ASSERT_EQ(0, applyBatch({insertTask({{"key", "p1"}, {"content", "page"}}, "page")}));
    FTQuery query;
    query.rangeFieldName = "date";
    EXPECT_EQ(Hits({"marked mail", "unmarked mail"}), hitsOf(query));

    ASSERT_EQ(0, applyBatch({updateTask(field("id", "old"), {{"note", "updated mail"}})}));
    EXPECT_EQ(Hits({"marked mail", "updated mail"}), hitsOf(query));
    EXPECT_TRUE(readIndex().term_exists("\nmail"));
    EXPECT_EQ(2u, readIndex().get_termfreq("\nmail"));
}
