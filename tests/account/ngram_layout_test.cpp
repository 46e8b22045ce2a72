// The ngram layout against the per-character one: the same tasks applied to one account
// of each layout must answer every query with the same hits in the same order.
#include <gtest/gtest.h>
#include <xapian.h>

#include <algorithm>
#include <initializer_list>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "account/account_node_fixture.h"
#include "account/ngram_layout.h"

namespace {

using testsupport::u16;
using testsupport::u8;

// Units the texts are drawn from: letters in both cases, special characters, separators
// with and without terms, and the characters indexing drops; besides, surrogate pairs.
const char16_t kAlphabet[] = u"aabbcxyzAB\u00e9\u00c9\uff21+-:(. \u3000\u00a0\u25bc\t\n\r\u0416\u0436";
const std::u16string kEmojis[] = {u"\U0001F600", u"\U0001F601", u"\U0001F680"};

class TextSource {
public:
    explicit TextSource(unsigned seed) : m_random(seed) {}

    std::string text(size_t maxUnits) {
        std::u16string out;
        const size_t n = pick(maxUnits + 1);
        while (out.size() < n) {
            if (pick(12) == 0) {
                out += kEmojis[pick(3)];
            } else {
                out += kAlphabet[pick(sizeof(kAlphabet) / sizeof(kAlphabet[0]) - 1)];
            }
        }
        return u8(out);
    }
    // A piece of a stored text, so that most queries find something; sometimes one
    // half of a surrogate pair.
    std::string pieceOf(const std::string& source, size_t maxUnits) {
        const std::u16string wide = u16(source);
        if (wide.empty()) return "a";
        const size_t start = pick(wide.size());
        const size_t length = 1 + pick(maxUnits);
        return u8(wide.substr(start, length));
    }
    size_t pick(size_t bound) { return bound == 0 ? 0 : std::uniform_int_distribution<size_t>(0, bound - 1)(m_random); }

private:
    std::mt19937 m_random;
};

class NgramLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two segmented fields share the stored sequences of a document.
        setUpWith("[Table]\nName=mail\nField=id,subject,body,date,note\nPrimaryKey=id\n"
                  "Index=id,subject,body\nSegment=subject,body\nReturn=note\nSort=date\nRange=date\n",
                  "mail");
    }
    void setUpWith(const std::string& schema, const std::string& table) {
        beginAccountTest(m_dir.wideFile("test.log"));
        NOsAbstract::OSMakeDirs(m_dir.wideFile("conf"));
        testsupport::writeFile(m_dir.file("conf/" + table + ".ini"), schema);
        ASSERT_EQ(0, m_schema.init(m_dir.wideFile("conf"), {table}));
        for (TermLayout layout : {TermLayout::kChar, TermLayout::kNgram}) open(layout, layout);
    }

    void TearDown() override {
        for (auto& node : m_nodes) {
            if (node) node->unInit();
        }
        endAccountTest();
    }

    // (Re)opens the account built in layout, with configured as the setting.
    void open(TermLayout layout, TermLayout configured) {
        auto& node = m_nodes[static_cast<int>(layout)];
        if (node) node->unInit();
        node = std::make_unique<AccountDbNode>(u"acc", dataPath(layout), m_schema, layoutOptions(configured),
                                               m_hooks[static_cast<int>(layout)].forNode());
        ASSERT_EQ(0, node->init());
        ASSERT_EQ(0, node->initIndexDb());
        node->initBackupDb();
    }
    std::u16string dataPath(TermLayout layout) const {
        return m_dir.wideFile(layout == TermLayout::kChar ? "char" : "ngram");
    }
    TermLayout stampOf(TermLayout layout) const {
        return stampedTermLayout(Xapian::Database(u8(dataPath(layout)) + "/index"));
    }

    // Each task goes to both accounts, in one batch per call.
    void apply(const std::vector<std::unique_ptr<FTTask>>& tasks) {
        for (auto& node : m_nodes) {
            for (const auto& task : tasks) node->addTask(task.get());
            ASSERT_EQ(0, node->processTasks());
        }
    }
    // Applies tasks with these hooks on both accounts (records written as before, say),
    // then goes on without them.
    void applyWith(const AccountHooks& hooks, const std::vector<std::unique_ptr<FTTask>>& tasks) {
        for (auto& hook : m_hooks) hook.set(hooks);
        for (TermLayout layout : {TermLayout::kChar, TermLayout::kNgram}) open(layout, layout);
        apply(tasks);
        for (auto& hook : m_hooks) hook.set(AccountHooks());
        for (TermLayout layout : {TermLayout::kChar, TermLayout::kNgram}) open(layout, layout);
    }
    static std::unique_ptr<FTTask> insertTask(int id, const std::string& subject, const std::string& body,
                                              const std::string& date) {
        auto task = std::make_unique<FTInsertTask>();
        task->setTableName("mail");
        task->addField(FTField("body", body));
        task->addField(FTField("date", date));
        task->addField(FTField("id", "m" + std::to_string(id)));
        task->addField(FTField("note", "n" + std::to_string(id)));
        task->addField(FTField("subject", subject));
        return task;
    }

    void insertRecords(int from, int count) {
        std::vector<std::unique_ptr<FTTask>> tasks;
        for (int i = from; i < from + count; ++i) {
            m_subjects.push_back(m_text.text(12));
            m_bodies.push_back(m_text.text(60));
            tasks.push_back(insertTask(i, m_subjects.back(), m_bodies.back(), std::to_string(m_text.pick(5))));
        }
        apply(tasks);
    }
    void updateAndRemove(int updates, int removes) {
        std::vector<std::unique_ptr<FTTask>> tasks;
        for (int i = 0; i < updates; ++i) {
            auto task = std::make_unique<FTUpdateTask>();
            task->setTableName("mail");
            task->addField(FTField("id", "m" + std::to_string(m_text.pick(m_bodies.size()))));
            m_bodies.push_back(m_text.text(60));
            task->addField(FTField(i % 2 ? "subject" : "body", m_bodies.back()));
            if (i % 3 == 0) task->addField(FTField("date", std::to_string(m_text.pick(5))));
            tasks.push_back(std::move(task));
        }
        for (int i = 0; i < removes; ++i) {
            auto task = std::make_unique<FTDeleteTask>();
            task->setTableName("mail");
            task->addField(FTField("id", "m" + std::to_string(m_text.pick(m_bodies.size()))));
            tasks.push_back(std::move(task));
        }
        apply(tasks);
    }

    std::string queryValue() {
        const std::string& source = m_bodies[m_text.pick(m_bodies.size())];
        switch (m_text.pick(4)) {
            case 0:
                return m_text.text(5);  // mostly finds nothing
            case 1:
                return m_text.pieceOf(source, 3) + " " + m_text.pieceOf(source, 6);
            default:
                return m_text.pieceOf(source, 7);
        }
    }
    FTQuery randomQuery() {
        FTQuery query;
        query.top = m_text.pick(4) == 0 ? 3 : 1000;
        query.root.op = m_text.pick(2) ? O_AND : O_OR;
        const char* fields[] = {"body", "subject", "body"};
        if (m_text.pick(3) == 0) {
            // Sometimes one value in both fields, as a mail reader seeks a word it is given
            // without a field.
            const bool sameValue = m_text.pick(2) == 0;
            const std::string shared = queryValue();
            for (int i = 0; i < 2; ++i) {
                FTQuerySyntax child;
                child.op = m_text.pick(2) ? O_AND : O_OR;
                child.field = sameValue ? FTField(i ? "subject" : "body", shared)
                                        : FTField(fields[m_text.pick(3)], queryValue());
                query.root.children.push_back(child);
            }
        } else {
            query.root.field = FTField(fields[m_text.pick(3)], queryValue());
        }
        if (m_text.pick(3) == 0) {
            query.sortFieldName = "date";
            query.reverse = m_text.pick(2) != 0;
        }
        if (m_text.pick(4) == 0) {
            query.rangeFieldName = "date";
            query.rangeEnd = "2";
        }
        return query;
    }

    // Runs the same random queries on both accounts.
    void expectSameAnswers(const char* stage, int queries = 300) {
        int answered = 0;
        for (int i = 0; i < queries; ++i) {
            const FTQuery query = randomQuery();
            FTHits expected;
            FTHits actual;
            const int expectedCode = m_nodes[0]->search(query, "mail", expected);
            const int actualCode = m_nodes[1]->search(query, "mail", actual);
            ASSERT_EQ(expectedCode, actualCode) << stage << " query " << describe(query);
            ASSERT_EQ(expected.hits, actual.hits) << stage << " query " << describe(query);
            if (!expected.hits.empty()) ++answered;
        }
        // The check means little unless most queries find something.
        EXPECT_GT(answered, queries / 3) << stage;
    }
    // The same hits from both accounts for word in the body, joined each of these ways.
    void expectSameBodyHits(const std::string& word, std::initializer_list<QuerySyntaxOp> ops) {
        for (QuerySyntaxOp op : ops) {
            FTQuery query;
            query.root.op = op;
            query.root.field = FTField("body", word);
            expectSameHits(query, word + " op " + std::to_string(op));
        }
    }
    // The same hits from both accounts for one query.
    void expectSameHits(const FTQuery& query, const std::string& what) {
        FTHits expected;
        FTHits actual;
        ASSERT_EQ(m_nodes[0]->search(query, "mail", expected), m_nodes[1]->search(query, "mail", actual)) << what;
        EXPECT_EQ(expected.hits, actual.hits) << what;
    }
    static std::string describe(const FTQuery& query) {
        std::string out = "'" + query.root.field.name + ":" + query.root.field.value + "'";
        for (const FTQuerySyntax& child : query.root.children) {
            out += " '" + child.field.name + ":" + child.field.value + "'";
        }
        return out + " op " + std::to_string(query.root.op) + " top " + std::to_string(query.top);
    }

    testsupport::TempDir m_dir;
    Schema m_schema;
    HookSwitch m_hooks[2];                      // by layout, like the nodes
    std::unique_ptr<AccountDbNode> m_nodes[2];  // by layout: char, ngram
    TextSource m_text{7};
    std::vector<std::string> m_subjects;
    std::vector<std::string> m_bodies;
};

TEST_F(NgramLayoutTest, SameAnswersThroughUpdatesRemovesMergeAndRestart) {
    insertRecords(0, 120);
    EXPECT_EQ(stampOf(TermLayout::kNgram), TermLayout::kNgram);
    EXPECT_EQ(stampOf(TermLayout::kChar), TermLayout::kChar);
    expectSameAnswers("inserted");

    updateAndRemove(30, 15);
    insertRecords(120, 20);
    expectSameAnswers("updated");

    // While the ngram account merges, its searches read the backup.
    for (auto& node : m_nodes) ASSERT_EQ(0, node->backupIndex());
    bool searchedBackup = false;
    AccountHooks hooks;
    hooks.insideMerge = [&] {
        expectSameAnswers("from the backup", 100);
        searchedBackup = true;
    };
    m_hooks[1].set(hooks);
    for (auto& node : m_nodes) ASSERT_EQ(0, node->merge());
    m_hooks[1].set(AccountHooks());
    EXPECT_TRUE(searchedBackup);
    expectSameAnswers("merged");

    // Restarted with the setting the other way round: each account keeps its stamp.
    open(TermLayout::kChar, TermLayout::kNgram);
    open(TermLayout::kNgram, TermLayout::kChar);
    updateAndRemove(10, 5);
    insertRecords(140, 10);
    EXPECT_EQ(stampOf(TermLayout::kNgram), TermLayout::kNgram);
    EXPECT_EQ(stampOf(TermLayout::kChar), TermLayout::kChar);
    expectSameAnswers("restarted");
}

// Hand-made cases where a word meets a hole, a dropped character, a surrogate half or a
// special character.
TEST_F(NgramLayoutTest, EdgeWords) {
    const char* texts[] = {
        "ab\u00a0cd",  "ab\r\ncd",      "a+b (c)",        "x\U0001F600y",   "\U0001F600\U0001F601",
        "AbCABC",      "aaaa",          "a\u3000b c",     "\u25bc\u25bc", "\u00a0", "abcabd",
    };
    std::vector<std::unique_ptr<FTTask>> tasks;
    int id = 0;
    for (const char* text : texts) tasks.push_back(insertTask(id++, text, text, "1"));
    apply(tasks);
    const char* words[] = {
        "ab",   "bc",      "abcd",   "b\u00a0c",  "bcd",     "a+b",      "+b",         "(c)",
        "b c",  "x\U0001F600", "\U0001F600", "\xed\xa0\xbd", "\U0001F600\U0001F601", "\U0001F601y",
        "abc",  "cab",     "aaa",    "aaaaa",     "a\u3000b", "\u25bc",   "abcab",      "bd",
        "ABCA", "b\ncd",   "\u00a0", "a b c",     "c\U0001F600", "aa",
    };
    for (const char* word : words) expectSameBodyHits(word, {O_AND, O_OR});
}

// A word sought in both fields (an OR of one leaf per field) is confirmed across them:
// a field that holds the word, a word term or only its grams, each alone or with the
// other; the grams split between the fields; the word inside a longer one.
TEST_F(NgramLayoutTest, WordInEitherField) {
    const std::pair<const char*, const char*> texts[] = {
        {"device", ""},         {"", "a device"},        {"devices", "device"}, {"devil", "vice"},
        {"netdevice", "devil"}, {"dev evi", "vic ice"},  {"", "devil vice"},    {"DEVICE", "evic"},
        {"vice", "device"},     {"", ""},
    };
    std::vector<std::unique_ptr<FTTask>> tasks;
    int id = 0;
    for (const auto& text : texts) tasks.push_back(insertTask(id++, text.first, text.second, "1"));
    apply(tasks);
    for (const char* word : {"device", "devic", "evic", "vice", "de", "dev", "netdevice", "devil", "xyzw"}) {
        for (QuerySyntaxOp op : {O_AND, O_OR, O_PHRASE}) {
            FTQuery query;
            query.root.op = O_OR;
            for (const char* name : {"subject", "body"}) {
                FTQuerySyntax child;
                child.op = op;
                child.field = FTField(name, word);
                query.root.children.push_back(child);
            }
            FTHits expected;
            FTHits actual;
            ASSERT_EQ(m_nodes[0]->search(query, "mail", expected), m_nodes[1]->search(query, "mail", actual));
            EXPECT_EQ(expected.hits, actual.hits) << word << " op " << op;
            query.countOnly = true;
            FTHits counted;
            ASSERT_EQ(0, m_nodes[1]->search(query, "mail", counted));
            EXPECT_EQ(static_cast<int64_t>(expected.hits.size()), counted.total) << word;
        }
    }
}

// A word of the query inside a longer word that begins with another word of the query
// ("devicetree" for "device tree") is confirmed by that word's term; a word term that
// begins with the other word but lacks the word ("devices" beside "trek reef", which hold
// its grams) confirms nothing.
TEST_F(NgramLayoutTest, WordInsideAnotherWordOfTheQuery) {
    const std::pair<const char*, const char*> texts[] = {
        {"devicetree", ""},          {"", "the devicetree bindings"}, {"devices", "trek reef"},
        {"trek reef devices", ""},   {"device", "subtree"},          {"DeviceTrees", "x"},
        {"treedevice", "devil"},     {"device tree", ""},            {"", "devicetre e"},
        {"netdevicetree", "street"},
    };
    std::vector<std::unique_ptr<FTTask>> tasks;
    int id = 0;
    for (const auto& text : texts) tasks.push_back(insertTask(id++, text.first, text.second, "1"));
    apply(tasks);
    const std::pair<const char*, const char*> pairs[] = {
        {"device", "tree"}, {"tree", "device"}, {"device", "ree"}, {"devi", "cetree"}, {"dev", "tree"},
        {"device", "trees"}, {"netdevice", "tree"},
    };
    for (const auto& words : pairs) {
        for (QuerySyntaxOp op : {O_AND, O_OR}) {
            // Each word in either field, as the command line asks.
            FTQuery query;
            query.root.op = op;
            for (const char* word : {words.first, words.second}) {
                FTQuerySyntax any;
                any.op = O_OR;
                for (const char* name : {"subject", "body"}) {
                    FTQuerySyntax leaf;
                    leaf.op = O_AND;
                    leaf.field = FTField(name, word);
                    any.children.push_back(leaf);
                }
                query.root.children.push_back(any);
            }
            FTHits expected;
            FTHits actual;
            ASSERT_EQ(m_nodes[0]->search(query, "mail", expected), m_nodes[1]->search(query, "mail", actual));
            EXPECT_EQ(expected.hits, actual.hits) << words.first << " " << words.second << " op " << op;
            query.countOnly = true;
            FTHits counted;
            ASSERT_EQ(0, m_nodes[1]->search(query, "mail", counted));
            EXPECT_EQ(static_cast<int64_t>(expected.hits.size()), counted.total) << words.first << " " << words.second;
            // Both words in one value of one field.
            FTQuery value;
            value.root.op = op;
            value.root.field = FTField("subject", std::string(words.first) + " " + words.second);
            ASSERT_EQ(m_nodes[0]->search(value, "mail", expected), m_nodes[1]->search(value, "mail", actual));
            EXPECT_EQ(expected.hits, actual.hits) << words.first << " " << words.second << " value op " << op;
        }
    }
}

// What follows a gram decides where a word's grams stand apart: after a space, a hole,
// a line end, punctuation, a letter outside ASCII or the end of the value; a phrase
// whose words meet across a line end; and a document written before gram terms said what
// follows them.
TEST_F(NgramLayoutTest, WhatFollowsTheGrams) {
    const char* texts[] = {
        "dev evi vic ice",  "device\r\ntree",  "devil vice",        "device  tree.",   "tre ree trees",
        "street",           "abcabd abce",     "ab\u00e9cd ab\u00e9", "x\U0001F600yz", "treetop device",
        "vicevice devic",   "DEVICE-TREE",     "tr\u00a0ee",        "",
    };
    std::vector<std::unique_ptr<FTTask>> tasks;
    int id = 0;
    for (const char* text : texts) tasks.push_back(insertTask(id++, text, text, "1"));
    apply(tasks);
    // The same records once more, written as before followers: their grams say nothing.
    AccountHooks before;
    before.writeWithoutFollowers = true;
    tasks.clear();
    for (const char* text : {"dev evi vic ice device", "street tree"}) tasks.push_back(insertTask(id++, text, text, "1"));
    applyWith(before, tasks);

    const char* words[] = {
        "device", "evic",  "vice",   "tree",   "ree",     "trees", "reet",  "abca",  "abcd", "abce", "b\u00e9c",
        "\u00e9cd", "ab\u00e9", "yz",   "devic",  "icev",    "tree.",
        "ee",     "ce t",  "e-tr",   "tr ee",
    };
    for (const char* word : words) expectSameBodyHits(word, {O_AND, O_PHRASE});
    for (const char* phrase : {"device tree", "devic e", "dev evi", "vice devic", "street tree", "device-tree"}) {
        FTQuery query;
        query.root.op = O_PHRASE;
        query.root.field = FTField("body", phrase);
        expectSameHits(query, phrase);
    }
}

// A field given twice in one record: each value is found, by its word terms, its grams or
// its stored sequence, and no word spans the two.
TEST_F(NgramLayoutTest, FieldGivenTwice) {
    std::vector<std::unique_ptr<FTTask>> tasks;
    tasks.push_back(insertTask(0, "", "alpha devicex", "1"));
    tasks.back()->addField(FTField("body", "omega street"));
    tasks.push_back(insertTask(1, "", "device", "1"));
    apply(tasks);
    for (const char* word : {"alpha", "lpha", "evicex", "devicex", "omega", "mega", "reet", "street", "om"}) {
        FTQuery query;
        query.root.field = FTField("body", word);
        FTHits hits;
        ASSERT_EQ(0, m_nodes[1]->search(query, "mail", hits));
        EXPECT_EQ(std::vector<std::string>{"n0"}, hits.hits) << word;
    }
    for (const char* word : {"xom", "devicexomega"}) {
        FTQuery query;
        query.root.field = FTField("body", word);
        FTHits hits;
        ASSERT_EQ(0, m_nodes[1]->search(query, "mail", hits));
        EXPECT_TRUE(hits.hits.empty()) << word;
    }
    // The per-character layout too: the second value's positions once began at 1 again,
    // so that "abz" stood in "ab" and "xyzc".
    tasks.clear();
    tasks.push_back(insertTask(2, "", "ab", "1"));
    tasks.back()->addField(FTField("body", "xyzc"));
    tasks.back()->addField(FTField("body", "q r"));
    apply(tasks);
    for (const char* word : {"abz", "ab", "xyzc", "yz", "ab xyzc", "abx", "cq", "c q", "q r", "xyr", "b"}) {
        expectSameBodyHits(word, {O_AND, O_PHRASE});
    }
    FTQuery query;
    query.root.field = FTField("body", "abz");
    FTHits hits;
    ASSERT_EQ(0, m_nodes[0]->search(query, "mail", hits));
    EXPECT_TRUE(hits.hits.empty());
}

// A word of two units: a triple that begins with it confirms a record unread; one without
// such a triple holds it only before a space, a hole, a line end or the end of the value.
// Also where the word has more triples than are looked at, and in old records whose grams
// say nothing of what follows them.
TEST_F(NgramLayoutTest, WordsOfTwoUnits) {
    std::string manyFollowers;
    for (char16_t unit = 0x4e00; unit < 0x4e00 + 300; ++unit) manyFollowers += "xq" + u8(std::u16string(1, unit)) + " ";
    const std::string texts[] = {
        "ode",        "de",           "code made",   "decode",      "d e",        "e d",         "ed",
        "de.x",       "de\r\nx",     "de\r\n",     "xde ",        "\u4e2d\u6587", "\u4e2d\u6587\u5b57", "\u6587\u4e2d",
        "dd ee",      "xq",           "xqa",         "axq",         "x q",        manyFollowers, "d\U0001F600e",
        // Its triple is past those looked at, and its q is never followed by an end.
        "xq" + u8(std::u16string(1, char16_t(0x4e00 + 299))) + "z",
    };
    std::vector<std::unique_ptr<FTTask>> tasks;
    int id = 0;
    for (const std::string& text : texts) tasks.push_back(insertTask(id++, "", text, "1"));
    apply(tasks);
    AccountHooks before;
    before.writeWithoutFollowers = true;
    tasks.clear();
    for (const char* text : {"ode", "e d de", "xq"}) tasks.push_back(insertTask(id++, "", text, "1"));
    applyWith(before, tasks);

    for (const char* word : {"de", "ed", "od", "xq", "qa", "\u4e2d\u6587", "\u6587\u5b57", "dd", "ee"}) {
        for (QuerySyntaxOp op : {O_AND, O_PHRASE}) {
            FTQuery query;
            query.root.op = op;
            query.root.field = FTField("body", word);
            expectSameHits(query, std::string(word) + " op " + std::to_string(op));
            query.countOnly = true;
            FTHits counted;
            FTHits listed;
            query.countOnly = false;
            ASSERT_EQ(0, m_nodes[0]->search(query, "mail", listed));
            query.countOnly = true;
            ASSERT_EQ(0, m_nodes[1]->search(query, "mail", counted));
            EXPECT_EQ(static_cast<int64_t>(listed.hits.size()), counted.total) << word;
        }
    }
    for (const char* phrase : {"de x", "code made", "xq \u4e01"}) {
        FTQuery query;
        query.root.op = O_PHRASE;
        query.root.field = FTField("body", phrase);
        expectSameHits(query, phrase);
    }
}

// Long values keep their sequences packed, and what was stored unpacked before reads as
// it did: words that only the sequence confirms (inside longer words, phrases) are found
// at the start, the middle and the end of long values, at the length where packing
// begins, in a value too random to pack, in a field given twice and in a damaged one.
TEST_F(NgramLayoutTest, LongValuesStoredPacked) {
    auto repeated = [](const std::string& piece, size_t bytes) {
        std::string out;
        while (out.size() < bytes) out += piece;
        out.resize(bytes);
        return out;
    };
    const std::string filler = repeated("lorem ipsum dolor sit amet ", 3000);
    std::vector<std::string> bodies = {
        "xalphabetx " + filler,
        filler + " xbetagammax " + filler,
        filler + " deltaepsilon",
        repeated("zetaeta ", 127),
        repeated("zetaeta ", 128),
        repeated("zetaeta ", 129),
        repeated("\u4e2d\u6587\u6d4b\u8bd5 ", 900) + "\u8bd5\u6587",
        m_text.text(400) + " thetaiota",
        filler + " device\r\ntreetop " + filler,
    };
    auto recordsFrom = [&](int from) {
        std::vector<std::unique_ptr<FTTask>> tasks;
        for (size_t i = 0; i < bodies.size(); ++i) tasks.push_back(insertTask(from + static_cast<int>(i), "", bodies[i], "1"));
        // A long value, then a short one, of one field.
        tasks.push_back(insertTask(from + static_cast<int>(bodies.size()), "", filler + " kappalambda", "1"));
        tasks.back()->addField(FTField("body", "omicron"));
        return tasks;
    };
    apply(recordsFrom(0));
    // The same records once more, stored unpacked as before.
    AccountHooks before;
    before.writeUnpackedSequences = true;
    applyWith(before, recordsFrom(100));

    const char* words[] = {"alphabe", "lphab",    "etagamm", "betagammax", "ltaepsilo", "taeta z", "etaz",
                           "\u6587\u6d4b", "\u8bd5\u6587", "hetaiot", "evice treeto", "ice tree", "appalambd",
                           "mbda omi", "micro", "orem ipsu", "amet lorem", "xalphabetxy"};
    for (const char* word : words) expectSameBodyHits(word, {O_AND, O_PHRASE});
    FTQuery infix;
    infix.root.field = FTField("body", "etagamm");
    FTHits found;
    ASSERT_EQ(0, m_nodes[1]->search(infix, "mail", found));
    EXPECT_EQ((std::vector<std::string>{"n1", "n101"}), found.hits);

    // What is stored: packed from the first records on, as it stands in their copies.
    m_nodes[1]->unInit();
    m_nodes[1].reset();
    const std::string path = u8(dataPath(TermLayout::kNgram)) + "/index";
    auto longestValue = [](const Xapian::Document& document) {
        size_t longest = 0;
        for (auto it = document.values_begin(); it != document.values_end(); ++it) longest = std::max(longest, (*it).size());
        return longest;
    };
    {
        Xapian::WritableDatabase db(path, Xapian::DB_OPEN);
        auto documentOf = [&](const std::string& id) { return db.get_document(*db.postlist_begin("mail_id" + id)); };
        EXPECT_LT(longestValue(documentOf("m1")), bodies[1].size() / 4);
        EXPECT_GT(longestValue(documentOf("m101")), bodies[1].size());
        // One entry damaged: its record is no longer confirmed, and nothing else changes.
        Xapian::Document damaged = documentOf("m0");
        Xapian::valueno slot = 0;
        std::string value;
        for (auto it = damaged.values_begin(); it != damaged.values_end(); ++it) {
            if ((*it).size() > value.size()) std::tie(slot, value) = std::make_pair(it.get_valueno(), *it);
        }
        value.resize(value.size() - 20);
        damaged.add_value(slot, value);
        db.replace_document(damaged.get_docid(), damaged);
        db.commit();
    }
    open(TermLayout::kNgram, TermLayout::kNgram);
    infix.root.field = FTField("body", "lphab");
    ASSERT_EQ(0, m_nodes[1]->search(infix, "mail", found));
    EXPECT_EQ(std::vector<std::string>{"n100"}, found.hits);
    infix.root.field = FTField("body", "etagamm");
    ASSERT_EQ(0, m_nodes[1]->search(infix, "mail", found));
    EXPECT_EQ((std::vector<std::string>{"n1", "n101"}), found.hits);
}

// Terms may hold 245 bytes. Prefix "t_" and field a: a triple still fits. Field b: a
// triple would not, but a character does, so b keeps character terms. Field c: even a
// three-byte character does not fit, and such a record is refused in both layouts.
class LongFieldNameTest : public NgramLayoutTest {
protected:
    void SetUp() override {
        setUpWith("[Table]\nName=t\nField=id," + a + "," + b + "," + c + "\nPrimaryKey=id\nIndex=id," + a + "," + b +
                      "," + c + "\nSegment=" + a + "," + b + "," + c + "\nReturn=id\n",
                  "t");
    }
    const std::string a = std::string(234, 'a');
    const std::string b = std::string(238, 'b');
    const std::string c = std::string(241, 'c');
};

TEST_F(LongFieldNameTest, SameRecordsRefusedAndFound) {
    const char* texts[] = {"abcd", "\u4e2d\u6587abc", "xyz"};
    int id = 0;
    for (const std::string* name : {&a, &b, &c}) {
        for (const char* text : texts) {
            auto task = std::make_unique<FTInsertTask>();
            task->setTableName("t");
            task->addField(FTField("id", "k" + std::to_string(id++)));
            task->addField(FTField(*name, text));
            std::vector<std::unique_ptr<FTTask>> tasks;
            tasks.push_back(std::move(task));
            apply(tasks);
        }
    }
    EXPECT_TRUE(Xapian::Database(u8(dataPath(TermLayout::kNgram)) + "/index").term_exists("t_" + a + "bcd"));
    for (const std::string* name : {&a, &b, &c}) {
        for (const char* word : {"bcd", "abcd", "\u4e2d", "\u6587ab", "xyz", "y"}) {
            FTQuery query;
            query.root.op = O_AND;
            query.root.field = FTField(*name, word);
            FTHits expected;
            FTHits actual;
            ASSERT_EQ(m_nodes[0]->search(query, "t", expected), m_nodes[1]->search(query, "t", actual));
            EXPECT_EQ(expected.hits, actual.hits) << name->substr(0, 1) << " " << word;
        }
    }
}

}  // namespace
