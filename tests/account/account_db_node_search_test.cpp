// Search: query building from the same term rules as writing, ranges, sorting, top, the
// error codes, and which database a search reads while a batch or a merge runs.
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "account/account_node_fixture.h"

namespace {

using Hits = std::vector<std::string>;

// Holds the thread that reaches it until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool reached() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reached;
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_open = false;
};

}  // namespace

class AccountSearchTest : public AccountNodeTest {
protected:
    void insertNotes(const std::vector<FieldList>& records) {
        for (const FieldList& record : records) insertMail(record);
    }
    static FTQuery rangeQuery(const std::string& begin, const std::string& end) {
        FTQuery query;
        query.rangeFieldName = "date";
        query.rangeBegin = begin;
        query.rangeEnd = end;
        return query;
    }
};

// Whole-value fields match the exact lower-cased value, untrimmed.
TEST_F(AccountSearchTest, WholeValueFieldMatchesTheExactValue) {
    insertMail({{"id", "A17"}, {"subject", "Hello"}, {"note", "n1"}});
    EXPECT_EQ(Hits({"n1"}), hitsOf(leafQuery("subject", "Hello")));
    EXPECT_EQ(Hits({"n1"}), hitsOf(leafQuery("subject", "HELLO")));
    EXPECT_EQ(Hits(), hitsOf(leafQuery("subject", "Hello ")));
    EXPECT_EQ(Hits({"n1"}), hitsOf(leafQuery("id", "a17")));
}

// A segmented value's words are phrases of consecutive characters, joined by the node's
// operator.
TEST_F(AccountSearchTest, SegmentedWordsArePhrasesJoinedByTheOperator) {
    insertMail({{"id", "1"}, {"body", "hello world"}, {"note", "hw"}});
    insertMail({{"id", "2"}, {"body", "a+b"}, {"note", "plus"}});
    struct Case {
        const char* value;
        QuerySyntaxOp op;
        Hits expected;
    };
    const std::vector<Case> cases = {
        {"lo wo", O_AND, {"hw"}}, {"ol", O_AND, {}},      {"xyz lo", O_OR, {"hw"}}, {"xyz lo", O_AND, {}},
        {"a+b", O_AND, {"plus"}}, {"HELLO", O_AND, {"hw"}}, {"b", O_OR, {"plus"}},
        // Separators only: no condition at all.
        {"   ", O_AND, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        FTHits hits;
        int code = m_node->search(leafQuery("body", c.value, c.op), "mail", hits);
        if (std::string(c.value) == "   ") {
            EXPECT_EQ(kErrQueryFormat, code);
        } else {
            EXPECT_EQ(0, code);
            EXPECT_EQ(c.expected, hits.hits);
        }
    }
}

// A root without a field joins its children with its own operator.
TEST_F(AccountSearchTest, ChildrenAreJoinedByTheParentOperator) {
    insertMail({{"id", "1"}, {"subject", "red"}, {"body", "sky"}, {"note", "a"}});
    insertMail({{"id", "2"}, {"subject", "red"}, {"body", "sea"}, {"note", "b"}});
    insertMail({{"id", "3"}, {"subject", "blue"}, {"body", "sea"}, {"note", "c"}});
    for (QuerySyntaxOp op : {O_AND, O_OR}) {
        FTQuery query;
        query.root.op = op;
        query.root.children = {leaf("subject", "red"), leaf("body", "sea")};
        EXPECT_EQ(op == O_AND ? Hits({"b"}) : Hits({"a", "b", "c"}), hitsOf(query));
    }
    // A node's own condition joins its children.
    FTQuery query = leafQuery("subject", "blue", O_OR);
    query.root.children = {leaf("body", "sky")};
    EXPECT_EQ(Hits({"a", "c"}), hitsOf(query));
}

// An empty begin takes in the documents without a value; a non-empty one does not.
TEST_F(AccountSearchTest, RangeBoundsAndDocumentsWithoutValue) {
    insertNotes({{{"id", "1"}, {"date", "2008-03-01"}, {"note", "march"}},
                 {{"id", "2"}, {"note", "undated"}},
                 {{"id", "3"}, {"date", "2009-01-01"}, {"note", "later"}},
                 {{"id", "4"}, {"date", "2008-12-31"}, {"note", "edge"}}});
    EXPECT_EQ(Hits({"march", "undated", "edge"}), hitsOf(rangeQuery("", "2008-12-31")));
    EXPECT_EQ(Hits({"march", "edge"}), hitsOf(rangeQuery("2008", "2008-12-31")));
    EXPECT_EQ(Hits({"undated"}), hitsOf(rangeQuery("", "")));
    // A range joins the tree with AND.
    FTQuery query = rangeQuery("", "2008-12-31");
    query.root = leaf("id", "2");
    EXPECT_EQ(Hits({"undated"}), hitsOf(query));
}

TEST_F(AccountSearchTest, TopKeepsTheEarliestAdded) {
    for (int i = 1; i <= 5; ++i) insertMail({{"id", std::to_string(i)}, {"subject", "same"}, {"note", "n" + std::to_string(i)}});
    FTQuery query = leafQuery("subject", "same");
    query.top = 1;
    EXPECT_EQ(Hits({"n1"}), hitsOf(query));
    query.top = 3;
    EXPECT_EQ(Hits({"n1", "n2", "n3"}), hitsOf(query));
}

// One lone term over a posting list that has seen deletions, with more than a thousand
// matches asked for: the library's boolean matcher used to fail on exactly this.
TEST_F(AccountSearchTest, LoneTermAfterDeletionsOnALargeTable) {
    for (int i = 0; i < 1050; ++i) {
        m_node->addTask(insertTask({{"id", std::to_string(i)}, {"subject", "same"}, {"note", std::to_string(i)}}));
    }
    ASSERT_EQ(0, m_node->processTasks());
    for (int i = 0; i < 1050; i += 10) m_node->addTask(removeTask("id", std::to_string(i)));
    ASSERT_EQ(0, m_node->processTasks());
    Hits hits = hitsOf(leafQuery("subject", "same"));
    ASSERT_EQ(945u, hits.size());
    EXPECT_EQ("1", hits.front());
    EXPECT_EQ("1049", hits.back());
}

// Sorting by value in either direction; equal values keep document-id order, and a
// document without a value sorts as the empty value.
TEST_F(AccountSearchTest, SortByValueKeepsDocumentOrderAmongEquals) {
    insertNotes({{{"id", "1"}, {"subject", "s"}, {"date", "b"}, {"note", "1b"}},
                 {{"id", "2"}, {"subject", "s"}, {"date", "a"}, {"note", "2a"}},
                 {{"id", "3"}, {"subject", "s"}, {"date", "b"}, {"note", "3b"}},
                 {{"id", "4"}, {"subject", "s"}, {"note", "4-"}},
                 {{"id", "5"}, {"subject", "s"}, {"date", "c"}, {"note", "5c"}}});
    FTQuery query = leafQuery("subject", "s");
    query.sortFieldName = "date";
    EXPECT_EQ(Hits({"4-", "2a", "1b", "3b", "5c"}), hitsOf(query));
    query.reverse = true;
    EXPECT_EQ(Hits({"5c", "1b", "3b", "2a", "4-"}), hitsOf(query));
}

// The shared reader keeps what the index says of itself between searches; a reader that
// first saw the new, empty index (no stamps: the char layout) reads them again once the
// first batch has stamped the n-gram layout and the buckets. Asked in the char layout,
// "lo" would also find "old", which holds both letters but not side by side.
TEST_F(AccountSearchTest, AReaderOfTheEmptyIndexSeesTheStampsOfTheFirstBatch) {
    reopenNode(TermLayout::kNgram);
    FTQuery words = leafQuery("body", "lo");
    FTQuery newest = rangeQuery("2008", "2008-12-31");
    newest.sortFieldName = "date";
    newest.reverse = true;
    newest.top = 2;
    EXPECT_EQ(Hits(), hitsOf(words));
    EXPECT_EQ(Hits(), hitsOf(newest));
    insertNotes({{{"id", "1"}, {"body", "say hello"}, {"date", "2008-03-01"}, {"note", "march"}},
                 {{"id", "2"}, {"body", "old"}, {"date", "2008-05-02"}, {"note", "may"}},
                 {{"id", "3"}, {"body", "hello there"}, {"date", "2008-04-01"}, {"note", "april"}},
                 {{"id", "4"}, {"body", "later"}, {"date", "2009-01-01"}, {"note", "later"}}});
    EXPECT_EQ(Hits({"march", "april"}), hitsOf(words));
    EXPECT_EQ(Hits({"may", "april"}), hitsOf(newest));
}

// Every refusal of the query, each before any database is touched, and with the hits of
// an earlier call gone.
TEST_F(AccountSearchTest, InvalidQueriesGiveTheirCodes) {
    insertMail({{"id", "1"}, {"subject", "x"}, {"note", "n"}});
    auto with = [](auto change) {
        FTQuery query = leafQuery("subject", "x");
        change(query);
        return query;
    };
    struct Case {
        const char* what;
        FTQuery query;
        const char* table;
        int code;
    };
    const std::vector<Case> cases = {
        {"top 0", with([](FTQuery& q) { q.top = 0; }), "mail", kErrTopNotPositive},
        {"top -5", with([](FTQuery& q) { q.top = -5; }), "mail", kErrTopNotPositive},
        {"unknown table", leafQuery("subject", "x"), "nosuch", kErrNoSuchTable},
        {"sort not sort", with([](FTQuery& q) { q.sortFieldName = "subject"; }), "mail", kErrNoSuchSortField},
        {"range not range", with([](FTQuery& q) { q.rangeFieldName = "stamp"; }), "mail", kErrNoSuchRangeField},
        {"begin after end", rangeQuery("2008", ""), "mail", kErrRangeBeginAfterEnd},
        {"bounds without field", with([](FTQuery& q) { q.rangeEnd = "z"; }), "mail", kErrRangeFieldEmpty},
        {"field not in table", leafQuery("nosuch", "x"), "mail", kErrNoSuchField},
        {"field not indexed", leafQuery("note", "x"), "mail", kErrSearchFieldNotIndexed},
        {"operator 2", leafQuery("subject", "x", static_cast<QuerySyntaxOp>(2)), "mail", kErrUnsupportedOperator},
        {"name without value", leafQuery("subject", ""), "mail", kErrQueryFieldNoValue},
        {"value without name", leafQuery("", "x"), "mail", kErrQueryFieldNoName},
        {"no condition", FTQuery(), "mail", kErrQueryFormat},
        {"child error", with([](FTQuery& q) { q.root.children = {leaf("", "x")}; }), "mail", kErrQueryFieldNoName},
        {"child not indexed", with([](FTQuery& q) { q.root.children = {leaf("note", "x")}; }), "mail",
         kErrSearchFieldNotIndexed},
        {"tree too deep", with([](FTQuery& q) {
             FTQuerySyntax* node = &q.root;
             for (int depth = 1; depth <= kMaxQueryDepth; ++depth) {
                 node->children.emplace_back();
                 node = &node->children.back();
             }
         }),
         "mail", kErrQueryFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.code, searchCode(c.query, c.table));
        EXPECT_EQ(NodeStates::DB_READY, m_node->getState());
        EXPECT_EQ(NodeStates::DB_READY, m_node->getIndexSearchState());
    }
}

// While the worker holds a batch open, a search reads its own view of the last commit.
TEST_F(AccountSearchTest, SearchDuringABatchSeesTheLastCommit) {
    insertMail({{"id", "1"}, {"subject", "s"}, {"note", "committed"}});
    Gate gate;
    AccountHooks hooks;
    hooks.insideBatch = [&] { gate.wait(); };
    m_hooks.set(hooks);

    m_node->addTask(insertTask({{"id", "2"}, {"subject", "s"}, {"note", "pending"}}));
    m_node->addTask(removeTask("id", "1"));
    std::future<int> writer = std::async(std::launch::async, [&] { return m_node->processTasks(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate.reached(); }));

    EXPECT_EQ(NodeStates::DB_WRITE, m_node->getState());
    EXPECT_EQ(Hits({"committed"}), hitsOf(leafQuery("subject", "s")));
    EXPECT_EQ(NodeStates::DB_READY, m_node->getIndexSearchState());

    gate.open();
    EXPECT_EQ(0, writer.get());
    m_hooks.set({});
    EXPECT_EQ(Hits({"pending"}), hitsOf(leafQuery("subject", "s")));
}

// A committed batch is searched while its files sync to the disk: a write is visible
// after its commit, not after the disk's flushes.
TEST_F(AccountSearchTest, ABatchIsSearchedWhileItsFilesSync) {
    insertMail({{"id", "1"}, {"subject", "s"}, {"note", "committed"}});
    Gate gate;
    AccountHooks hooks;
    hooks.beforeSync = [&] { gate.wait(); };
    m_hooks.set(hooks);

    m_node->addTask(insertTask({{"id", "2"}, {"subject", "s"}, {"note", "syncing"}}));
    std::future<int> writer = std::async(std::launch::async, [&] { return m_node->processTasks(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate.reached(); }));

    EXPECT_EQ(NodeStates::DB_WRITE, m_node->getState());
    EXPECT_EQ(Hits({"committed", "syncing"}), hitsOf(leafQuery("subject", "s")));

    gate.open();
    EXPECT_EQ(0, writer.get());
    m_hooks.set({});
    EXPECT_EQ(Hits({"committed", "syncing"}), hitsOf(leafQuery("subject", "s")));
}

// While a merge owns the index, searches read the backup: what it holds, or nothing.
TEST_F(AccountSearchTest, SearchDuringAMergeReadsTheBackup) {
    insertMail({{"id", "1"}, {"subject", "s"}, {"note", "backed up"}});
    Gate beforeBackup;
    AccountHooks hooks;
    bool backedUp = false;
    hooks.insideMerge = [&] {
        EXPECT_EQ(Hits(backedUp ? Hits{"backed up"} : Hits{}), hitsOf(leafQuery("subject", "s")));
        EXPECT_EQ(NodeStates::DB_MERGE, m_node->getState());
    };
    m_hooks.set(hooks);
    ASSERT_EQ(0, m_node->merge());

    ASSERT_EQ(0, m_node->backupIndex());
    backedUp = true;
    insertMail({{"id", "2"}, {"subject", "s"}, {"note", "not yet"}});
    ASSERT_EQ(0, m_node->merge());

    m_hooks.set({});
    EXPECT_EQ(Hits({"backed up", "not yet"}), hitsOf(leafQuery("subject", "s")));
}

// unInit cannot close the index under a running search: it waits, and the search ends
// with its hits.
TEST_F(AccountSearchTest, UnInitWaitsForARunningSearch) {
    insertMail({{"id", "1"}, {"subject", "s"}, {"note", "found"}});
    Gate gate;
    std::atomic<int> waits{0};
    AccountHooks hooks;
    hooks.insideSearch = [&] { gate.wait(); };
    hooks.onStateWait = [&] { ++waits; };
    m_hooks.set(hooks);

    std::future<Hits> search = std::async(std::launch::async, [&] { return hitsOf(leafQuery("subject", "s")); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate.reached(); }));
    EXPECT_EQ(NodeStates::DB_SEARCH, m_node->getIndexSearchState());
    EXPECT_FALSE(m_node->init2UnInit());

    std::future<void> closing = std::async(std::launch::async, [&] { m_node->unInit(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return waits.load() >= 1; }));
    gate.open();
    EXPECT_EQ(Hits({"found"}), search.get());
    closing.get();
    EXPECT_EQ(NodeStates::DB_UNINIT, m_node->getState());
    m_node.reset();
}

// A batch runs to its end beside a search that is parked on the shared reader; the
// search answers what was committed when it began, the next one sees the batch.
TEST_F(AccountSearchTest, ABatchNeverWaitsForASearch) {
    insertMail({{"id", "1"}, {"subject", "s"}, {"note", "a"}});
    Gate searchGate;
    std::atomic<int> waits{0};
    AccountHooks hooks;
    hooks.insideSearch = [&] { searchGate.wait(); };
    hooks.onStateWait = [&] { ++waits; };
    m_hooks.set(hooks);

    std::future<Hits> parked = std::async(std::launch::async, [&] { return hitsOf(leafQuery("subject", "s")); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return searchGate.reached(); }));
    m_node->addTask(insertTask({{"id", "2"}, {"subject", "s"}, {"note", "b"}}));
    EXPECT_EQ(0, m_node->processTasks());
    EXPECT_EQ(0, waits.load());
    searchGate.open();
    EXPECT_EQ(Hits({"a"}), parked.get());
    m_hooks.set({});
    EXPECT_EQ(Hits({"a", "b"}), hitsOf(leafQuery("subject", "s")));
}

// A merge waits for the running search and for a running batch, and gets in between
// searches that follow one another without a pause.
TEST_F(AccountSearchTest, MergeWaitsForASearchAndABatchButIsNotStarved) {
    insertMail({{"id", "1"}, {"subject", "s"}, {"note", "a"}});
    Gate searchGate;
    Gate batchGate;
    std::atomic<int> waits{0};
    std::atomic<bool> parkSearch{true};
    AccountHooks hooks;
    hooks.insideSearch = [&] {
        if (parkSearch) searchGate.wait();
    };
    hooks.insideBatch = [&] { batchGate.wait(); };
    hooks.onStateWait = [&] { ++waits; };
    m_hooks.set(hooks);

    std::future<Hits> parked = std::async(std::launch::async, [&] { return hitsOf(leafQuery("subject", "s")); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return searchGate.reached(); }));
    m_node->addTask(insertTask({{"id", "2"}, {"subject", "s"}, {"note", "b"}}));
    std::future<int> writer = std::async(std::launch::async, [&] { return m_node->processTasks(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return batchGate.reached(); }));
    std::future<int> merging = std::async(std::launch::async, [&] { return m_node->merge(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return waits.load() >= 1; }));
    batchGate.open();
    EXPECT_EQ(0, writer.get());
    const int waitsAfterBatch = waits.load();
    ASSERT_TRUE(testsupport::waitUntil([&] { return waits.load() > waitsAfterBatch; }));
    EXPECT_EQ(NodeStates::DB_SEARCH, m_node->getIndexSearchState());

    // Searches one after another while the merge waits: they read the backup (empty
    // here), and the merge gets in once the parked one ends.
    std::atomic<bool> stop{false};
    std::future<void> stream = std::async(std::launch::async, [&] {
        while (!stop) hitsOf(leafQuery("subject", "s"));
    });
    parkSearch = false;
    searchGate.open();
    EXPECT_EQ(Hits({"a"}), parked.get());
    EXPECT_EQ(0, merging.get());
    stop = true;
    stream.get();
    m_hooks.set({});
    EXPECT_EQ(Hits({"a", "b"}), hitsOf(leafQuery("subject", "s")));
}

// A batch that fails and is applied again task by task commits several times: the
// fallback first waits for the search already running, and new searches read the backup
// until it ends, so that no search sees part of the batch.
TEST_F(AccountSearchTest, NoSearchSeesPartOfABatchAppliedTaskByTask) {
    insertMail({{"id", "1"}, {"subject", "s"}, {"note", "a"}});
    ASSERT_EQ(0, m_node->backupIndex());
    insertMail({{"id", "2"}, {"subject", "s"}, {"note", "b"}});
    Gate searchGate;
    Gate waitGate;
    std::atomic<bool> parkSearch{true};
    AccountHooks hooks;
    hooks.insideSearch = [&] {
        if (parkSearch.exchange(false)) searchGate.wait();
    };
    hooks.onStateWait = [&] { waitGate.wait(); };
    m_hooks.set(hooks);

    std::future<Hits> parked = std::async(std::launch::async, [&] { return hitsOf(leafQuery("subject", "s")); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return searchGate.reached(); }));
    m_node->addTask(insertTask({{"id", "3"}, {"subject", "s"}, {"note", "c"}}));
    m_node->addTask(insertTask({{"id", "4"}, {"subject", std::string(300, 'x')}, {"note", "too long"}}));
    m_node->addTask(insertTask({{"id", "5"}, {"subject", "s"}, {"note", "e"}}));
    std::future<int> writer = std::async(std::launch::async, [&] { return m_node->processTasks(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return waitGate.reached(); }));
    searchGate.open();
    EXPECT_EQ(Hits({"a", "b"}), parked.get());
    EXPECT_EQ(Hits({"a"}), hitsOf(leafQuery("subject", "s"))) << "the backup";
    waitGate.open();
    EXPECT_EQ(0, writer.get());
    m_hooks.set({});
    EXPECT_EQ(Hits({"a", "b", "c", "e"}), hitsOf(leafQuery("subject", "s")));
}

// A reader that cannot open fails the search (no hits would pass for an answer), and the
// second state is given back: a merge after it must not wait forever.
TEST_F(AccountSearchTest, UnopenableReaderDuringABatchFailsTheSearch) {
    insertMail({{"id", "1"}, {"subject", "s"}, {"note", "a"}});
    Gate gate;
    AccountHooks hooks;
    hooks.insideBatch = [&] { gate.wait(); };
    m_hooks.set(hooks);
    m_node->addTask(insertTask({{"id", "2"}, {"subject", "s"}, {"note", "b"}}));
    std::future<int> writer = std::async(std::launch::async, [&] { return m_node->processTasks(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate.reached(); }));

    const std::string probe = testsupport::readFile(dataDir("index/iamglass"));
    ASSERT_TRUE(NOsAbstract::OSRemoveFile(wideDataDir("index/iamglass")));
    FTHits hits;
    EXPECT_EQ(kErrDatabaseInit, m_node->search(leafQuery("subject", "s"), "mail", hits));
    EXPECT_EQ(Hits(), hits.hits);
    EXPECT_EQ(NodeStates::DB_READY, m_node->getIndexSearchState());
    EXPECT_NE(std::string::npos, log().find("db is null"));
    testsupport::writeFile(dataDir("index/iamglass"), probe);

    gate.open();
    EXPECT_EQ(0, writer.get());
    m_hooks.set({});
    EXPECT_EQ(0, m_node->merge());
    EXPECT_EQ(Hits({"a", "b"}), hitsOf(leafQuery("subject", "s")));
}
