// A fixture for the account database tests: the example mail schema, one initialised
// node on a temporary data directory, and helpers that build tasks, apply batches, search
// and read the index database directly.
#ifndef QUARNIX_TESTS_ACCOUNT_ACCOUNT_NODE_FIXTURE_H
#define QUARNIX_TESTS_ACCOUNT_ACCOUNT_NODE_FIXTURE_H

#include <gtest/gtest.h>
#include <xapian.h>

#include <chrono>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "account/account_db_node.h"
#include "base/error_codes.h"
#include "base/records.h"
#include "config/schema.h"
#include "os/file.h"
#include "os/ft_util.h"
#include "os/io_policy.h"
#include "os/log.h"
#include "support/test_support.h"
#include "task/ft_task.h"

using FieldList = std::vector<std::pair<std::string, std::string>>;

// The state the account tests run in: the log in the test's file, and on the test's thread
// open retries without long pauses and no throttling; back to the defaults afterwards.
inline std::unique_ptr<NOsAbstract::IoPolicyScope>& accountTestPolicyScope() {
    thread_local std::unique_ptr<NOsAbstract::IoPolicyScope> scope;
    return scope;
}
inline void beginAccountTest(const std::u16string& logPath) {
    static NOsAbstract::IoPolicy quickRetry(NOsAbstract::OpenRetry{2, 0});
    LogInit(kLogProgress, false, &logPath);
    accountTestPolicyScope() = std::make_unique<NOsAbstract::IoPolicyScope>(quickRetry);
}
inline void endAccountTest() {
    LogClose();
    accountTestPolicyScope().reset();
}

// Hooks that only shorten the retries.
inline AccountHooks quickRetries() {
    AccountHooks hooks;
    hooks.retryPause = std::chrono::milliseconds(1);
    return hooks;
}

// The hooks of a test's node. A node keeps the hooks it was built with; those from
// forNode pass each call on to the ones set last, so that a test can change them between
// its steps (never while another thread uses the node). Retries pause 1 ms.
class HookSwitch {
public:
    HookSwitch() = default;
    HookSwitch(const HookSwitch&) = delete;
    HookSwitch& operator=(const HookSwitch&) = delete;

    // The switch must outlive the node.
    AccountHooks forNode() {
        AccountHooks hooks = quickRetries();
        hooks.insideBatch = [this] { runHook(m_set.insideBatch); };
        hooks.beforeSync = [this] { runHook(m_set.beforeSync); };
        hooks.insideMerge = [this] { runHook(m_set.insideMerge); };
        hooks.insideSearch = [this] { runHook(m_set.insideSearch); };
        hooks.onStateWait = [this] { runHook(m_set.onStateWait); };
        hooks.atMergeStep = [this](AccountHooks::MergeStep step) { runHook(m_set.atMergeStep, step); };
        hooks.writeWithoutWordTerms = m_set.writeWithoutWordTerms;  // as set when the node is made
        hooks.writeWithoutFollowers = m_set.writeWithoutFollowers;
        hooks.writeUnpackedSequences = m_set.writeUnpackedSequences;
        return hooks;
    }
    void set(const AccountHooks& hooks) { m_set = hooks; }

private:
    AccountHooks m_set;
};

inline AccountOptions layoutOptions(TermLayout layout) {
    AccountOptions options;
    options.termLayout = layout;
    return options;
}

class AccountNodeTest : public ::testing::Test {
protected:
    // mail: 'subject' a whole-value index field, 'body' segmented, 'date' sort and range
    // only, 'stamp' index and sort, 'note' the return field. page: an HTML field that is
    // segmented, indexed and returned.
    void SetUp() override {
        m_logPath = m_dir.wideFile("test.log");
        beginAccountTest(m_logPath);

        NOsAbstract::OSMakeDirs(m_dir.wideFile("conf"));
        testsupport::writeFile(m_dir.file("conf/mail.ini"),
                               "[Table]\nName=mail\nField=id,subject,body,date,stamp,note\nPrimaryKey=id\n"
                               "Index=id,subject,body,stamp\nSegment=body\nReturn=note\nSort=date,stamp\n"
                               "Range=date\n");
        testsupport::writeFile(m_dir.file("conf/page.ini"),
                               "[Table]\nName=page\nField=key,content\nPrimaryKey=key\nIndex=key,content\n"
                               "Segment=content\nReturn=content\n");
        ASSERT_EQ(0, m_schema.init(m_dir.wideFile("conf"), {"mail", "page"}));

        m_dataPath = m_dir.wideFile("account");
        reopenNode();
    }

    // A new node on the account, as after a restart; a database without records takes
    // layout, one with records keeps its own.
    void reopenNode(TermLayout layout = TermLayout::kChar) {
        if (m_node) m_node->unInit();
        m_node =
            std::make_unique<AccountDbNode>(u"acc", m_dataPath, m_schema, layoutOptions(layout), m_hooks.forNode());
        ASSERT_EQ(0, m_node->init());
        ASSERT_EQ(0, m_node->initIndexDb());
        m_node->initBackupDb();
    }

    void TearDown() override {
        if (m_node) m_node->unInit();
        m_node.reset();
        endAccountTest();
    }

    std::string dataDir(const std::string& sub) const { return m_dir.file("account/" + sub); }
    std::u16string wideDataDir(const std::string& sub) const { return m_dir.wideFile("account/" + sub); }

    static FTField field(const std::string& name, const std::string& value,
                         QuarnField::FIELDTYPE type = QuarnField::FIELD_TEXT) {
        return FTField(name, value, type);
    }

    FTTask* insertTask(const FieldList& fields, const std::string& table = "mail") {
        std::list<FTField> list;
        for (const auto& f : fields) list.emplace_back(f.first, f.second);
        return insertTaskOf(list, table);
    }
    FTTask* insertTaskOf(const std::list<FTField>& fields, const std::string& table = "mail") {
        auto task = std::make_unique<FTInsertTask>();
        task->setTableName(table);
        for (const FTField& f : fields) task->addField(f);
        return keep(std::move(task));
    }
    FTTask* removeTask(const std::string& name, const std::string& value, const std::string& table = "mail") {
        auto task = std::make_unique<FTDeleteTask>();
        task->setTableName(table);
        task->addField(FTField(name, value));
        return keep(std::move(task));
    }
    FTTask* updateTask(const FTField& primary, const FieldList& fields, const std::string& table = "mail") {
        auto task = std::make_unique<FTUpdateTask>();
        task->setTableName(table);
        task->addField(primary);
        for (const auto& f : fields) task->addField(FTField(f.first, f.second));
        return keep(std::move(task));
    }

    // Hands the tasks to the node and applies them as one batch.
    int applyBatch(std::initializer_list<FTTask*> tasks) {
        for (FTTask* task : tasks) m_node->addTask(task);
        return m_node->processTasks();
    }
    void insertMail(const FieldList& fields) { ASSERT_EQ(0, applyBatch({insertTask(fields)})); }

    static FTQuery leafQuery(const std::string& name, const std::string& value, QuerySyntaxOp op = O_AND) {
        FTQuery query;
        query.root.op = op;
        query.root.field = FTField(name, value);
        return query;
    }
    static FTQuerySyntax leaf(const std::string& name, const std::string& value, QuerySyntaxOp op = O_AND) {
        FTQuerySyntax node;
        node.op = op;
        node.field = FTField(name, value);
        return node;
    }

    // The return texts of a search that must succeed.
    std::vector<std::string> hitsOf(const FTQuery& query, const std::string& table = "mail") {
        FTHits hits;
        int code = m_node->search(query, table, hits);
        EXPECT_EQ(0, code);
        return hits.hits;
    }
    int searchCode(const FTQuery& query, const std::string& table = "mail") {
        FTHits hits;
        hits.hits.push_back("stale");
        int code = m_node->search(query, table, hits);
        EXPECT_TRUE(hits.hits.empty() || code == 0);
        return code;
    }

    // A fresh reader of what is committed in the index directory.
    Xapian::Database readIndex() const { return Xapian::Database(dataDir("index")); }

    // The positions of term in the document whose primary-key term is keyTerm; empty when
    // the document lacks the term.
    std::vector<Xapian::termpos> positionsIn(const std::string& keyTerm, const std::string& term) const {
        Xapian::Database db = readIndex();
        std::vector<Xapian::termpos> result;
        if (!db.term_exists(keyTerm)) return result;
        Xapian::docid id = *db.postlist_begin(keyTerm);
        for (auto it = db.positionlist_begin(id, term); it != db.positionlist_end(id, term); ++it) {
            result.push_back(*it);
        }
        return result;
    }
    // Every term of the document whose primary key term is keyTerm.
    std::vector<std::string> termsOf(const std::string& keyTerm) const {
        Xapian::Database db = readIndex();
        std::vector<std::string> terms;
        if (!db.term_exists(keyTerm)) return terms;
        Xapian::Document doc = db.get_document(*db.postlist_begin(keyTerm));
        for (auto it = doc.termlist_begin(); it != doc.termlist_end(); ++it) terms.push_back(*it);
        return terms;
    }
    Xapian::Document documentOf(const std::string& keyTerm) const {
        Xapian::Database db = readIndex();
        return db.get_document(*db.postlist_begin(keyTerm));
    }
    int slotOf(const std::string& table, const std::string& name) const { return m_schema.getValueNo(table, name); }

    std::string log() const {
        LogFlush();
        return testsupport::readFile(m_dir.file("test.log"));
    }

    testsupport::TempDir m_dir;
    std::u16string m_logPath;
    std::u16string m_dataPath;
    Schema m_schema;
    HookSwitch m_hooks;  // m_node's
    std::unique_ptr<AccountDbNode> m_node;

private:
    FTTask* keep(std::unique_ptr<FTTask> task) {
        m_tasks.push_back(std::move(task));
        return m_tasks.back().get();
    }
    std::vector<std::unique_ptr<FTTask>> m_tasks;
};

#endif
