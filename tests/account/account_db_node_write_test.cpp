// How records become documents: terms, positions, value slots and data, and how batches
// commit, and what of a failed batch is kept.
#include <algorithm>
#include <map>
#include <stdexcept>

#include "account/account_node_fixture.h"
#include "account/field_writer.h"

namespace {

using Positions = std::vector<Xapian::termpos>;

bool contains(const std::vector<std::string>& terms, const std::string& term) {
    return std::find(terms.begin(), terms.end(), term) != terms.end();
}

}  // namespace

using AccountWriteTest = AccountNodeTest;

// The whole-value terms, the per-character terms with their positions, and the data.
TEST_F(AccountWriteTest, DocumentLayoutOfTheExampleRecord) {
    insertMail({{"id", "A17"}, {"subject", "Hello"}, {"body", "Ab b"}, {"note", "first"}, {"unknown", "x"}});

    std::vector<std::string> terms = termsOf("mail_ida17");
    EXPECT_TRUE(contains(terms, "mail_subjecthello"));
    EXPECT_EQ(Positions({1}), positionsIn("mail_ida17", "mail_bodya"));
    EXPECT_EQ(Positions({2, 4}), positionsIn("mail_ida17", "mail_bodyb"));
    EXPECT_EQ(Positions({3}), positionsIn("mail_ida17", "mail_body\u25BC"));
    EXPECT_EQ("first", documentOf("mail_ida17").get_data());
    // The table marker, which no field term can equal.
    EXPECT_TRUE(contains(terms, "\nmail"));
    // The field the table does not have is skipped, the others still written; the two Sort
    // fields (date, stamp) have two bucket terms each (a month's and a day's), of the empty
    // value here.
    EXPECT_EQ(10u, terms.size());
    EXPECT_NE(std::string::npos, log().find("AccountDbNode::processInsert field is not this table"));
}

// Which characters of a segmented value take a position, and which get a term.
TEST_F(AccountWriteTest, SegmentedPositionsCountWhatTheCutKeeps) {
    struct Case {
        const char* id;
        const char* body;
        std::map<std::string, Positions> expected;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        // CR and LF are cut out and take no position.
        {"c1", "a\r\nb", {{"mail_bodya", {1}}, {"mail_bodyb", {2}}}, {"mail_body\r", "mail_body\n"}},
        // U+00A0 gets no term but is counted.
        {"c2", "a\u00A0b", {{"mail_bodya", {1}}, {"mail_bodyb", {3}}}, {"mail_body\u00A0"}},
        // Special characters are masked before the cut; case is folded.
        {"c3", "X+x", {{"mail_bodyx", {1, 3}}, {"mail_body\uFF0B", {2}}}, {"mail_body+"}},
        // Spaces at the ends are trimmed away before positions are counted.
        {"c4", "  q", {{"mail_bodyq", {1}}}, {"mail_body\u25BC"}},
    };
    for (const Case& c : cases) insertMail({{"id", c.id}, {"body", c.body}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string key = std::string("mail_id") + c.id;
        for (const auto& entry : c.expected) EXPECT_EQ(entry.second, positionsIn(key, entry.first)) << entry.first;
        std::vector<std::string> terms = termsOf(key);
        for (const std::string& term : c.absent) EXPECT_FALSE(contains(terms, term)) << term;
        // and the key, the table marker and the two Sort fields' two buckets each
        EXPECT_EQ(c.expected.size() + 6, terms.size());
    }
}

// Sort and range slots hold the lower-cased working text: masked only when the field is
// also indexed.
TEST_F(AccountWriteTest, ValueSlotsHoldLowerCasedWorkingText) {
    insertMail({{"id", "v1"}, {"date", "2008-01-02"}, {"stamp", "2008-01-02"}});
    insertMail({{"id", "v2"}, {"date", " ABC "}});

    Xapian::Document first = documentOf("mail_idv1");
    EXPECT_EQ("2008-01-02", first.get_value(slotOf("mail", "date")));
    EXPECT_EQ("2008\uFF0D01\uFF0D02", first.get_value(slotOf("mail", "stamp")));
    EXPECT_TRUE(contains(termsOf("mail_idv1"), "mail_stamp2008\uFF0D01\uFF0D02"));
    EXPECT_EQ("abc", documentOf("mail_idv2").get_value(slotOf("mail", "date")));
}

// A record whose only non-empty field is the return field is not stored; a sort value
// alone is enough.
TEST_F(AccountWriteTest, RecordWithoutAnyIndexedPartIsNotStored) {
    insertMail({{"note", "only data"}, {"subject", "   "}});
    EXPECT_EQ(0u, readIndex().get_doccount());
    EXPECT_NE(std::string::npos, log().find("AccountDbNode::processInsert have none index"));

    insertMail({{"note", "dated"}, {"date", "2009"}});
    EXPECT_EQ(1u, readIndex().get_doccount());
}

// Update replaces the terms of each field it names and leaves the other fields alone.
TEST_F(AccountWriteTest, UpdateReplacesTermsValuesAndData) {
    insertMail({{"id", "u1"}, {"subject", "Old"}, {"body", "xy"}, {"note", "before"}});
    ASSERT_EQ(0, applyBatch({updateTask(field("id", "u1"),
                                        {{"subject", "New"}, {"body", "zz"}, {"date", "2010"}, {"note", "after"},
                                         {"stamp", "   "}})}));

    std::vector<std::string> terms = termsOf("mail_idu1");
    EXPECT_FALSE(contains(terms, "mail_subjectold"));
    EXPECT_TRUE(contains(terms, "mail_subjectnew"));
    EXPECT_FALSE(contains(terms, "mail_bodyx"));
    EXPECT_EQ(Positions({1, 2}), positionsIn("mail_idu1", "mail_bodyz"));
    Xapian::Document doc = documentOf("mail_idu1");
    // A slot the document had no value in gets one.
    EXPECT_EQ("2010", doc.get_value(slotOf("mail", "date")));
    EXPECT_EQ("after", doc.get_data());
    EXPECT_NE(std::string::npos, log().find("AccountDbNode::processUpdate field value is null"));
}

// The key identifies records: an update that finds two documents changes nothing, a
// remove deletes them all. Both see what earlier tasks of the same batch did.
TEST_F(AccountWriteTest, DuplicateKeysBlockUpdateAndRemoveDeletesAll) {
    ASSERT_EQ(0, applyBatch({insertTask({{"id", "d1"}, {"subject", "one"}}),
                             insertTask({{"id", "d1"}, {"subject", "two"}}),
                             updateTask(field("id", "d1"), {{"subject", "three"}})}));
    Xapian::Database db = readIndex();
    EXPECT_EQ(2u, db.get_termfreq("mail_idd1"));
    EXPECT_EQ(0u, db.get_termfreq("mail_subjectthree"));
    EXPECT_EQ(1u, db.get_termfreq("mail_subjectone"));

    // A key nobody holds, and a field that is not the key, change nothing either.
    ASSERT_EQ(0, applyBatch({removeTask("id", "nobody"), removeTask("subject", "one")}));
    EXPECT_EQ(2u, readIndex().get_doccount());

    ASSERT_EQ(0, applyBatch({removeTask("id", " d1 ")}));
    EXPECT_EQ(0u, readIndex().get_doccount());
}

TEST_F(AccountWriteTest, UpdateInTheSameBatchAsItsInsertApplies) {
    ASSERT_EQ(0, applyBatch({insertTask({{"id", "s1"}, {"subject", "draft"}}),
                             updateTask(field("id", "s1"), {{"subject", "final"}})}));
    EXPECT_TRUE(contains(termsOf("mail_ids1"), "mail_subjectfinal"));
    EXPECT_FALSE(contains(termsOf("mail_ids1"), "mail_subjectdraft"));
}

// A batch made only of a task whose term is over the library's limit changes nothing,
// not even the revision, and the node stays usable.
TEST_F(AccountWriteTest, BatchOfOnlyABadTaskChangesNothing) {
    insertMail({{"id", "keep"}, {"subject", "kept"}});
    const Xapian::rev before = readIndex().get_revision();
    ASSERT_EQ(0, applyBatch({insertTask({{"id", "b2"}, {"subject", std::string(300, 'x')}})}));
    EXPECT_EQ(0u, m_node->getTaskCount());
    EXPECT_EQ(NodeStates::DB_READY, m_node->getState());
    Xapian::Database db = readIndex();
    EXPECT_EQ(1u, db.get_doccount());
    EXPECT_EQ(before, db.get_revision());
    EXPECT_NE(std::string::npos, log().find("commit failed,accountid:acc"));
    EXPECT_NE(std::string::npos, log().find("task dropped, account:acc, table:mail, primary key:b2"));

    insertMail({{"id", "after"}, {"subject", "works"}});
    EXPECT_EQ(2u, readIndex().get_doccount());
}

// A task that fails on its own is the only one lost: the others of its batch are applied
// in their order, wherever the bad one stands, and later tasks still see earlier ones.
TEST_F(AccountWriteTest, BadTaskIsDroppedAndTheRestOfItsBatchKept) {
    const std::string tooLong(300, 'x');
    for (size_t badAt = 0; badAt < 4; ++badAt) {
        SCOPED_TRACE("bad task at " + std::to_string(badAt));
        ASSERT_EQ(0, applyBatch({removeTask("id", "old"), removeTask("id", "n1"), removeTask("id", "n2")}));
        insertMail({{"id", "old"}, {"subject", "s"}, {"note", "old"}});
        // An insert, an update of it, a remove and a second insert, with the bad task
        // (an update of 'old' that would write too long a term) at badAt.
        std::vector<FTTask*> tasks = {insertTask({{"id", "n1"}, {"subject", "draft"}, {"note", "n1"}}),
                                      updateTask(field("id", "n1"), {{"subject", "s"}}), removeTask("id", "old"),
                                      insertTask({{"id", "n2"}, {"subject", "s"}, {"note", "n2"}})};
        tasks.insert(tasks.begin() + static_cast<long>(badAt),
                     updateTask(field("id", "old"), {{"subject", tooLong}, {"note", "bad"}}));
        for (FTTask* task : tasks) m_node->addTask(task);
        ASSERT_EQ(0, m_node->processTasks());

        Xapian::Database db = readIndex();
        EXPECT_EQ(2u, db.get_doccount());
        EXPECT_FALSE(db.term_exists("mail_idold"));
        EXPECT_EQ(2u, db.get_termfreq("mail_subjects"));
        EXPECT_FALSE(db.term_exists("mail_subjectdraft"));
        ASSERT_TRUE(db.term_exists("mail_idn2"));
        EXPECT_EQ("n2", documentOf("mail_idn2").get_data());
        EXPECT_EQ(0u, m_node->getTaskCount());
    }
    EXPECT_NE(std::string::npos, log().find("task dropped, account:acc, table:mail, primary key:old"));
}

// A batch whose transaction fails for no fault of any task loses nothing: each task
// applies on its own.
TEST_F(AccountWriteTest, BatchThatFailsForNoTaskIsAppliedAgain) {
    AccountHooks hooks;
    int failures = 0;
    hooks.insideBatch = [&] {
        if (failures++ == 0) throw std::runtime_error("interrupted");
    };
    m_hooks.set(hooks);
    ASSERT_EQ(0, applyBatch({insertTask({{"id", "a"}, {"subject", "s"}}), insertTask({{"id", "b"}, {"subject", "s"}}),
                             updateTask(field("id", "a"), {{"note", "updated"}})}));
    EXPECT_EQ(1, failures);
    Xapian::Database db = readIndex();
    ASSERT_EQ(2u, db.get_doccount());
    EXPECT_EQ("updated", documentOf("mail_ida").get_data());
    EXPECT_NE(std::string::npos, log().find("AccountDbNode::processTasks exception = interrupted"));
    EXPECT_EQ(std::string::npos, log().find("task dropped"));
}

// Without an index database a batch is refused, never reported applied; the next batch
// tries to open the database again.
TEST_F(AccountWriteTest, BatchWithoutIndexDatabaseIsRefusedUntilItOpens) {
    const std::string path = m_dir.file("blocked");
    NOsAbstract::OSMakeDirs(testsupport::u16(path));
    testsupport::writeFile(path + "/index", "not a directory");
    AccountDbNode node(u"blocked", testsupport::u16(path), m_schema, AccountOptions(), quickRetries());
    node.init();
    EXPECT_EQ(kErrDatabaseInit, node.initIndexDb());

    FTTask* task = insertTask({{"id", "w1"}, {"subject", "s"}});
    node.addTask(task);
    EXPECT_EQ(kErrDatabaseInit, node.processTasks());
    EXPECT_EQ(0u, node.getTaskCount());
    EXPECT_EQ(NodeStates::DB_READY, node.getState());
    EXPECT_NE(std::string::npos, log().find("database not itialed && m_accountId = blocked"));

    NOsAbstract::OSRemoveFile(testsupport::u16(path + "/index"));
    node.addTask(task);
    EXPECT_EQ(0, node.processTasks());
    node.unInit();
    ASSERT_TRUE(NOsAbstract::OSFileExists(testsupport::u16(path + "/index/iamglass")));
    EXPECT_TRUE(Xapian::Database(path + "/index").term_exists("mail_idw1"));
}

// HTML is converted on insert only; the index field's data is then the masked text.
TEST_F(AccountWriteTest, HtmlFieldIsConvertedOnInsertOnly) {
    std::list<FTField> fields = {field("key", "p1"), field("content", "<p>Hi there</p>", QuarnField::FIELD_HTML)};
    ASSERT_EQ(0, applyBatch({insertTaskOf(fields, "page")}));
    EXPECT_EQ("Hi\u25BCthere", documentOf("page_keyp1").get_data());
    EXPECT_FALSE(readIndex().term_exists("page_content<"));

    ASSERT_EQ(0, applyBatch({updateTask(field("key", "p1"), {{"content", " <b>x</b> "}}, "page")}));
    EXPECT_EQ("<b>x</b>", documentOf("page_keyp1").get_data());
    EXPECT_EQ(Positions({1, 5}), positionsIn("page_keyp1", "page_content<"));
}

TEST_F(AccountWriteTest, RemovePrefixTermsLeavesOtherFieldsAlone) {
    Xapian::Document doc;
    doc.add_term("mail_subjecta");
    doc.add_posting("mail_bodyq", 1);
    doc.add_posting("mail_bodyr", 2);
    doc.add_term("mail_ida");
    FieldWriter::removePrefixTerms(doc, "mail_body");
    std::vector<std::string> left;
    for (auto it = doc.termlist_begin(); it != doc.termlist_end(); ++it) left.push_back(*it);
    EXPECT_EQ(std::vector<std::string>({"mail_ida", "mail_subjecta"}), left);
}

// However many tasks a batch holds, it is one commit.
TEST_F(AccountWriteTest, BatchIsOneCommit) {
    const Xapian::rev before = readIndex().get_revision();
    std::vector<FTTask*> tasks;
    for (int i = 0; i < 30; ++i) tasks.push_back(insertTask({{"id", "n" + std::to_string(i)}}));
    for (FTTask* task : tasks) m_node->addTask(task);
    ASSERT_EQ(0, m_node->processTasks());
    Xapian::Database db = readIndex();
    EXPECT_EQ(30u, db.get_doccount());
    EXPECT_EQ(before + 1, db.get_revision());
}
