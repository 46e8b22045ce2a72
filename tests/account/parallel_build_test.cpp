// Documents built on a pool beside the writer: the index a node writes with builder
// threads is the one it writes alone, for any mix of inserts, updates, rekeys and removes.
#include <gtest/gtest.h>
#include <xapian.h>

#include "account_node_fixture.h"
#include "os/work_pool.h"
#include "support/index_dump.h"

namespace {

// A small deterministic generator, so that a failure repeats.
class Sequence {
public:
    unsigned next(unsigned bound) {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>(m_state >> 33) % bound;
    }

private:
    unsigned long long m_state = 42;
};

const char* const kWords[] = {"alpha", "Beta", "gamma-ray", "\xe4\xb8\xad\xe6\x96\x87\xe6\xa3\x80\xe7\xb4\xa2",
                              "d\xc3\xa9j\xc3\xa0", "x.y@z.org", "42", "\xe6\x97\xa5\xe6\x9c\xac", "(paren)", "end"};

std::string words(Sequence& random, unsigned count) {
    std::string text;
    for (unsigned i = 0; i < count; ++i) text += std::string(i ? " " : "") + kWords[random.next(10)];
    return text;
}

}  // namespace

class ParallelBuildTest : public AccountNodeTest, public ::testing::WithParamInterface<TermLayout> {
protected:
    // The node of a second data path, writing in the layout of the test with builders.
    std::unique_ptr<AccountDbNode> openNode(const std::string& sub, NOsAbstract::WorkPool* builders) {
        AccountOptions options = layoutOptions(GetParam());
        options.builders = builders;
        auto node = std::make_unique<AccountDbNode>(u"acc", m_dir.wideFile(sub), m_schema, options, quickRetries());
        EXPECT_EQ(0, node->init());
        EXPECT_EQ(0, node->initIndexDb());
        return node;
    }

    // Batches of interleaved tasks over a few keys: inserts (some HTML pages), updates of
    // fields, updates that change the primary key, removes, and records with nothing to
    // index.
    std::vector<std::vector<FTTask*>> makeBatches() {
        Sequence random;
        std::vector<std::vector<FTTask*>> batches;
        for (int b = 0; b < 12; ++b) {
            std::vector<FTTask*> batch;
            const unsigned size = 1 + random.next(40);
            for (unsigned i = 0; i < size; ++i) {
                const std::string key = "k" + std::to_string(random.next(30));
                switch (random.next(8)) {
                    case 0:
                        batch.push_back(updateTask(field("id", key), {{"body", words(random, 6)}, {"date", "20240102"}}));
                        break;
                    case 1:
                        batch.push_back(updateTask(field("id", key), {{"id", "k" + std::to_string(random.next(30))}}));
                        break;
                    case 2:
                        batch.push_back(removeTask("id", key));
                        break;
                    case 3:
                        batch.push_back(insertTaskOf({field("key", key), field("content", "<p>" + words(random, 5) +
                                                                                          "</p><b>x</b>",
                                                                                  QuarnField::FIELD_HTML)},
                                                     "page"));
                        break;
                    case 4:
                        batch.push_back(insertTask({{"date", "20240101"}}));
                        break;
                    default:
                        batch.push_back(insertTask({{"id", key},
                                                    {"subject", words(random, 2)},
                                                    {"body", words(random, 1 + random.next(30))},
                                                    {"date", std::to_string(20230000 + random.next(9999))},
                                                    {"stamp", std::to_string(random.next(100))},
                                                    {"note", words(random, 3)}}));
                }
            }
            batches.push_back(batch);
        }
        return batches;
    }

    static void applyAll(AccountDbNode& node, const std::vector<std::vector<FTTask*>>& batches) {
        for (const auto& batch : batches) {
            for (FTTask* task : batch) node.addTask(task);
            ASSERT_EQ(0, node.processTasks());
        }
    }
};

TEST_P(ParallelBuildTest, IndexEqualsTheOneWrittenByTheWriterAlone) {
    const auto batches = makeBatches();
    NOsAbstract::WorkPool pool;
    ASSERT_TRUE(pool.start(3, "test-builder", nullptr, nullptr));

    auto alone = openNode("alone", nullptr);
    auto helped = openNode("helped", &pool);
    applyAll(*alone, batches);
    applyAll(*helped, batches);
    alone->unInit();
    helped->unInit();
    pool.stop();

    const std::string expected = testsupport::dumpIndex(m_dir.file("alone/index"));
    // The mix left a real index: documents replaced, removed and kept in both tables.
    Xapian::Database db(m_dir.file("alone/index"));
    EXPECT_GT(db.get_lastdocid(), db.get_doccount());
    EXPECT_GT(db.get_termfreq("mail_idk1") + db.get_termfreq("mail_idk2"), 0u) << expected.substr(0, 200);
    EXPECT_GT(db.get_doccount(), 20u);
    EXPECT_EQ(expected, testsupport::dumpIndex(m_dir.file("helped/index")));
}

TEST_P(ParallelBuildTest, BadTaskInABuiltBatchIsDroppedAsAlone) {
    // A term over the library's limit fails the batch when the writer adds the document
    // that a builder made: the batch is applied again task by task, as without builders.
    NOsAbstract::WorkPool pool;
    ASSERT_TRUE(pool.start(2, "test-builder", nullptr, nullptr));
    auto helped = openNode("helped", &pool);
    std::vector<FTTask*> batch;
    for (int i = 0; i < 6; ++i) batch.push_back(insertTask({{"id", "m" + std::to_string(i)}, {"body", "one two"}}));
    batch.insert(batch.begin() + 3, insertTask({{"id", "bad"}, {"subject", std::string(300, 'q')}}));
    applyAll(*helped, {batch});
    helped->unInit();
    pool.stop();

    Xapian::Database db(m_dir.file("helped/index"));
    EXPECT_EQ(6u, db.get_doccount());
    EXPECT_FALSE(db.term_exists("mail_idbad"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, ParallelBuildTest, ::testing::Values(TermLayout::kChar, TermLayout::kNgram));
