// The TermLayout setting through the engine: a new account's index takes it, an existing
// one keeps the layout it was built with, and a re-indexed one takes the setting anew.
#include <gtest/gtest.h>
#include <xapian.h>

#include <memory>
#include <string>
#include <vector>

#include "account/ngram_layout.h"
#include "e2e/e2e_fixture.h"
#include "engine/ft_index.h"
#include "support/test_support.h"

using testsupport::u16;

namespace {

// Runs the engine over one temporary directory that outlives each start and stop, so a second
// start with another setting meets the indexes the first one built. Checks go two ways: the layout
// stamp read straight from the index on disk, and searches whose hits show that old and new
// records are found together.
class TermLayoutTest : public ::testing::Test {
protected:
    void start(const std::string& layout) {
        e2e::Settings settings;
        settings.termLayout = layout;
        e2e::writeConf(m_dir.path(), settings);
        m_index = std::make_unique<FTIndex>(
            std::list<FTAccount>{FTAccount{u"a1", m_dir.wideFile("a1")}, FTAccount{u"a2", m_dir.wideFile("a2")}});
        ASSERT_EQ(0, m_index->init(m_dir.widePath(), 0));
        // init can return before the engine is ready, so the wait keeps a test from using it too
        // early.
        ASSERT_TRUE(testsupport::waitUntil([&] { return m_index->isReady(); }));
    }
    void stop() {
        m_index->unInit();
        // The reset also tells TearDown that nothing is left to stop.
        m_index.reset();
    }
    void TearDown() override {
        if (m_index) stop();
    }

    void insert(const std::string& account, const std::string& id, const std::string& body) {
        FTDocument document;
        document.fields["id"] = FTField("id", id);
        document.fields["body"] = FTField("body", body);
        // The data repeats the id, so the hits compared below read as ids.
        document.fields["data"] = FTField("data", id);
        ASSERT_EQ(0, m_index->insert(u16(account), "mail", document));
        // Without this wait a stamp or search check could run before the record reaches the index.
        ASSERT_TRUE(m_index->waitUntilApplied(10000));
    }
    std::vector<std::string> find(const std::string& account, const std::string& words) {
        FTQuery query;
        query.root.field = FTField("body", words);
        FTHits hits;
        EXPECT_EQ(0, m_index->search(u16(account), "mail", query, hits));
        return hits.hits;
    }
    std::string stampOf(const std::string& account) const {
        return Xapian::Database(m_dir.file(account + "/index")).get_metadata(kTermLayoutKey);
    }

    testsupport::TempDir m_dir;
    std::unique_ptr<FTIndex> m_index;
};

TEST_F(TermLayoutTest, StampFollowsTheIndexNotTheSetting) {
    start("ngram");
    insert("a1", "1", "device tree overlay");
    EXPECT_EQ(stampOf("a1"), "ngram");
    stop();

    start("char");
    insert("a1", "2", "tree of devices");
    insert("a2", "3", "device tree");
    EXPECT_EQ(stampOf("a1"), "ngram");
    // a2 was already listed under the first start but got no record then, so it takes the layout
    // in force at its first insert.
    EXPECT_EQ(stampOf("a2"), "char");
    // The words match separately and in either order: "devic" is only part of a word, and record 2
    // has "tree" first.
    EXPECT_EQ(find("a1", "devic tree"), (std::vector<std::string>{"1", "2"}));
    // This one runs across a space: "tree overlay" holds "e ov", while "tree of" in record 2 does
    // not.
    EXPECT_EQ(find("a1", "e ov"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(find("a2", "vice"), (std::vector<std::string>{"3"}));

    ASSERT_EQ(0, m_index->reIndex(u"a1"));
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    insert("a1", "4", "device");
    EXPECT_EQ(stampOf("a1"), "char");
    // Records 1 and 2 also held "devic"; their absence shows that the re-index emptied the
    // account.
    EXPECT_EQ(find("a1", "devic"), (std::vector<std::string>{"4"}));
}

// Without the key, new indexes are laid out in grams; one built in characters keeps them
// until it is re-indexed, which rebuilds it in grams.
TEST_F(TermLayoutTest, DefaultIsNgramForNewAndReindexedIndexes) {
    start("char");
    insert("a1", "1", "device tree");
    stop();

    start("");
    insert("a1", "2", "tree of devices");
    insert("a2", "3", "device tree");
    EXPECT_EQ(stampOf("a1"), "char");
    EXPECT_EQ(stampOf("a2"), "ngram");
    EXPECT_EQ(find("a1", "devic tree"), (std::vector<std::string>{"1", "2"}));
    // "ce tr" spans the space in "device tree".
    EXPECT_EQ(find("a2", "ce tr"), (std::vector<std::string>{"3"}));

    ASSERT_EQ(0, m_index->reIndex(u"a1"));
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    insert("a1", "4", "device");
    EXPECT_EQ(stampOf("a1"), "ngram");
    EXPECT_EQ(find("a1", "devic"), (std::vector<std::string>{"4"}));
}

}  // namespace
