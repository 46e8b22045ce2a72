// A node that reads a data path another engine owns: it sees each committed batch, stays
// correct across the owner's merge swap, and writes nothing.
#include <future>
#include <mutex>

#include "account/account_node_fixture.h"
#include "os/file.h"

namespace {
using Hits = std::vector<std::string>;
}  // namespace

class ForeignReaderTest : public AccountNodeTest {
protected:
    void SetUp() override {
        AccountNodeTest::SetUp();
        m_reader = std::make_unique<AccountDbNode>(u"acc", m_dataPath, m_schema, readerAccountOptions(),
                                                   m_readerHooks.forNode());
        m_reader->init();
    }
    void TearDown() override {
        if (m_reader) m_reader->unInit();
        m_reader.reset();
        AccountNodeTest::TearDown();
    }
    Hits readerHits(const FTQuery& query) {
        FTHits hits;
        EXPECT_EQ(0, m_reader->search(query, "mail", hits));
        return hits.hits;
    }
    HookSwitch m_readerHooks;  // m_reader's
    std::unique_ptr<AccountDbNode> m_reader;
};

// Each batch the owner commits is seen by the next search, never part of one.
TEST_F(ForeignReaderTest, SeesEveryCommittedBatch) {
    const FTQuery all = leafQuery("subject", "s");
    EXPECT_EQ(Hits(), readerHits(all));
    insertMail({{"id", "1"}, {"subject", "s"}, {"note", "a"}});
    EXPECT_EQ(Hits({"a"}), readerHits(all));
    ASSERT_EQ(0, applyBatch({insertTask({{"id", "2"}, {"subject", "s"}, {"note", "b"}}), removeTask("id", "1")}));
    EXPECT_EQ(Hits({"b"}), readerHits(all));
}

// Through every step of the owner's merge swap a search answers from complete files: the
// old index it holds open, the backup while no index is in place, or the new index.
TEST_F(ForeignReaderTest, AnswersCorrectlyThroughTheOwnersMergeSwap) {
    insertMail({{"id", "1"}, {"subject", "s"}, {"note", "backed up"}});
    ASSERT_EQ(0, m_node->backupIndex());
    insertMail({{"id", "2"}, {"subject", "s"}, {"note", "newer"}});
    const FTQuery all = leafQuery("subject", "s");
    EXPECT_EQ(Hits({"backed up", "newer"}), readerHits(all));

    std::map<AccountHooks::MergeStep, Hits> seen;
    std::mutex seenLock;
    AccountHooks hooks;
    hooks.atMergeStep = [&](AccountHooks::MergeStep step) {
        // Another thread, as another process would be: it must not wait for the owner.
        Hits hits = std::async(std::launch::async, [&] { return readerHits(all); }).get();
        std::lock_guard<std::mutex> guard(seenLock);
        seen[step] = hits;
    };
    m_hooks.set(hooks);
    ASSERT_EQ(0, m_node->merge());
    m_hooks.set({});

    EXPECT_EQ(Hits({"backed up", "newer"}), seen[AccountHooks::MergeStep::kCompacted]);
    EXPECT_EQ(Hits({"backed up"}), seen[AccountHooks::MergeStep::kOldIndexAside]);
    EXPECT_EQ(Hits({"backed up", "newer"}), seen[AccountHooks::MergeStep::kNewIndexInPlace]);
    EXPECT_EQ(Hits({"backed up", "newer"}), readerHits(all));
}

// The owner's revert rewrites the index files in place under a running search: the
// search notices the probe that changed meanwhile and answers from the reverted index.
TEST_F(ForeignReaderTest, ASearchOverlappingARevertAnswersFromTheRevertedIndex) {
    insertMail({{"id", "1"}, {"subject", "s"}, {"note", "backed up"}});
    ASSERT_EQ(0, m_node->backupIndex());
    insertMail({{"id", "2"}, {"subject", "s"}, {"note", "after the backup"}});
    const FTQuery all = leafQuery("subject", "s");
    EXPECT_EQ(Hits({"backed up", "after the backup"}), readerHits(all));

    bool reverted = false;
    AccountHooks hooks;
    hooks.insideSearch = [&] {
        if (reverted) return;
        reverted = true;
        m_node->unInit();
        EXPECT_EQ(0, m_node->revertIndex());
    };
    m_readerHooks.set(hooks);
    EXPECT_EQ(Hits({"backed up"}), readerHits(all));
    EXPECT_TRUE(reverted);
    m_readerHooks.set({});
}

// With neither index nor backup the search fails after its retries, and nothing of the
// data path was created or changed.
TEST_F(ForeignReaderTest, WritesNothingAndFailsWithoutADatabase) {
    AccountDbNode stranger(u"other", m_dir.wideFile("other"), m_schema, readerAccountOptions(), quickRetries());
    stranger.init();
    FTHits hits;
    EXPECT_EQ(kErrDatabaseInit, stranger.search(leafQuery("subject", "s"), "mail", hits));
    EXPECT_FALSE(NOsAbstract::OSPathExists(m_dir.wideFile("other")));
    // Validation still comes first.
    EXPECT_EQ(kErrNoSuchField, stranger.search(leafQuery("nosuch", "s"), "mail", hits));
    stranger.unInit();
}
