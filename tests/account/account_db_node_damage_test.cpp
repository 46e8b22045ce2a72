// Damaged database files under one account: they are found by their check, not retried,
// never copied over a good copy, and a search without a usable database fails.
#include <filesystem>
#include <functional>

#include "account/account_node_fixture.h"
#include "account/check_stamp.h"
#include "account/database_check.h"

namespace {

using Hits = std::vector<std::string>;
namespace fs = std::filesystem;

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct Damage {
    const char* name;
    std::function<void(const std::string& directory)> apply;
    DatabaseHealth health;  // what the full check says afterwards
};

const std::string kGarbage(300, '\x7f');

// Each keeps the directory looking like a database to a glance at its file names.
const Damage kDamages[] = {
    {"empty iamglass", [](const std::string& d) { testsupport::writeFile(d + "/iamglass", ""); },
     DatabaseHealth::kDamaged},
    {"garbage iamglass", [](const std::string& d) { testsupport::writeFile(d + "/iamglass", kGarbage); },
     DatabaseHealth::kDamaged},
    {"no iamglass", [](const std::string& d) { fs::remove(d + "/iamglass"); }, DatabaseHealth::kDamaged},
    {"truncated postlist",
     [](const std::string& d) { fs::resize_file(d + "/postlist.glass", fs::file_size(d + "/postlist.glass") / 2); },
     DatabaseHealth::kDamaged},
    {"missing termlist", [](const std::string& d) { fs::remove(d + "/termlist.glass"); }, DatabaseHealth::kDamaged},
    {"emptied", [](const std::string& d) { for (const auto& e : fs::directory_iterator(d)) fs::remove_all(e.path()); },
     DatabaseHealth::kAbsent},
    {"deleted", [](const std::string& d) { fs::remove_all(d); }, DatabaseHealth::kAbsent},
};

}  // namespace

class AccountDamageTest : public AccountNodeTest {
protected:
    // Enough records that a table spans several blocks, all backed up; then one more.
    void fillAndBackUp() {
        std::vector<FTTask*> tasks;
        for (int i = 0; i < 300; ++i) {
            const std::string id = std::to_string(i);
            m_node->addTask(insertTask({{"id", id}, {"subject", "s" + id}, {"body", "word" + id}, {"note", "n"}}));
        }
        ASSERT_EQ(0, m_node->processTasks());
        ASSERT_EQ(0, m_node->backupIndex());
        insertMail({{"id", "late"}, {"subject", "s"}, {"note", "late"}});
    }
    std::string health(const std::string& sub, CheckDepth depth = CheckDepth::kFull) {
        std::string why;
        switch (checkDatabase(wideDataDir(sub), depth, why)) {
            case DatabaseHealth::kAbsent: return "absent";
            case DatabaseHealth::kUsable: return "usable";
            case DatabaseHealth::kDamaged: return "damaged";
        }
        return "?";
    }
};

TEST_F(AccountDamageTest, CheckTellsEachDamageFromAUsableDatabase) {
    fillAndBackUp();
    m_node->unInit();
    EXPECT_EQ("usable", health("index"));
    EXPECT_EQ("usable", health("backup"));
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        fs::remove_all(dataDir("copy"));
        fs::copy(dataDir("index"), dataDir("copy"));
        damage.apply(dataDir("copy"));
        EXPECT_EQ(damage.health == DatabaseHealth::kAbsent ? "absent" : "damaged", health("copy"));
    }
}

// A check stamp stands for the full check only while every file is as it recorded: each
// damage made after it, in place, is found again, and so is one that keeps the file's
// size (bytes overwritten inside a table), which only the full check sees.
TEST_F(AccountDamageTest, CheckStampNeverHidesLaterDamage) {
    fillAndBackUp();
    m_node->unInit();
    const auto overwriteInside = [](const std::string& d) {
        const std::string table = d + "/postlist.glass";
        std::string bytes = testsupport::readFile(table);
        ASSERT_GT(bytes.size(), 3 * 8192u);
        bytes.replace(bytes.size() / 2, 4096, std::string(4096, '\x5a'));
        testsupport::writeFile(table, bytes);
    };
    std::vector<Damage> damages(std::begin(kDamages), std::end(kDamages));
    damages.push_back({"bytes overwritten inside a table", overwriteInside, DatabaseHealth::kDamaged});
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        fs::remove_all(dataDir("copy"));
        fs::copy(dataDir("index"), dataDir("copy"));
        writeCheckStamp(wideDataDir("copy"));
        ASSERT_TRUE(checkStampMatches(wideDataDir("copy")));
        damage.apply(dataDir("copy"));
        EXPECT_FALSE(checkStampMatches(wideDataDir("copy")));
        EXPECT_EQ(damage.health == DatabaseHealth::kAbsent ? "absent" : "damaged", health("copy"));
    }
    // That damage is one the open alone does not see.
    fs::remove_all(dataDir("copy"));
    fs::copy(dataDir("index"), dataDir("copy"));
    overwriteInside(dataDir("copy"));
    EXPECT_EQ("usable", health("copy", CheckDepth::kOpen));
}

// The stamp outlives what the engine does without writing (an open for writing rewrites
// only the lock file) and no commit.
TEST_F(AccountDamageTest, CheckStampHoldsUntilACommit) {
    fillAndBackUp();
    m_node->unInit();
    writeCheckStamp(wideDataDir("index"));
    ASSERT_EQ(0, m_node->initIndexDb());
    m_node->unInit();
    EXPECT_TRUE(checkStampMatches(wideDataDir("index")));
    ASSERT_EQ(0, m_node->initIndexDb());
    insertMail({{"id", "later"}, {"subject", "s"}, {"note", "later"}});
    m_node->unInit();
    EXPECT_FALSE(checkStampMatches(wideDataDir("index")));
    // A stamp of another directory's files matches nothing here.
    writeCheckStamp(wideDataDir("backup"));
    fs::rename(dataDir("backup.checked"), dataDir("index.checked"));
    EXPECT_FALSE(checkStampMatches(wideDataDir("index")));
}

// A revert from a backup that fails its check keeps the index as it was.
TEST_F(AccountDamageTest, RevertFromAnUnusableBackupKeepsTheIndex) {
    fillAndBackUp();
    m_node->unInit();
    const std::string probe = testsupport::readFile(dataDir("index/iamglass"));
    fs::copy(dataDir("backup"), dataDir("pristine-backup"));
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        fs::remove_all(dataDir("backup"));
        fs::copy(dataDir("pristine-backup"), dataDir("backup"));
        damage.apply(dataDir("backup"));
        EXPECT_EQ(kErrDatabaseInit, m_node->revertIndex());
        EXPECT_EQ(probe, testsupport::readFile(dataDir("index/iamglass")));
        EXPECT_EQ("usable", health("index"));
        EXPECT_EQ(301u, Xapian::Database(dataDir("index")).get_doccount());
    }
}

// With nothing to revert to and a damaged index, the index starts empty (the task log
// then has to fill it) instead of staying unusable.
TEST_F(AccountDamageTest, RevertWithBothDamagedEmptiesTheIndex) {
    fillAndBackUp();
    m_node->unInit();
    testsupport::writeFile(dataDir("backup/iamglass"), "");
    testsupport::writeFile(dataDir("index/iamglass"), kGarbage);
    EXPECT_EQ(kErrDatabaseInit, m_node->revertIndex());
    EXPECT_EQ("absent", health("index"));
    ASSERT_EQ(0, m_node->initIndexDb());
    insertMail({{"id", "new"}, {"subject", "s"}, {"note", "new"}});
    EXPECT_EQ(Hits({"new"}), hitsOf(leafQuery("subject", "s")));
}

// A backup never gives up a good copy for an index that does not open.
TEST_F(AccountDamageTest, BackupOfAnUnusableIndexKeepsTheBackup) {
    fillAndBackUp();
    const std::string backupProbe = testsupport::readFile(dataDir("backup/iamglass"));
    m_node->unInit();
    for (const char* damage : {"garbage", "deleted"}) {
        SCOPED_TRACE(damage);
        fs::remove_all(dataDir("index"));
        if (std::string(damage) == "garbage") {
            fs::create_directory(dataDir("index"));
            testsupport::writeFile(dataDir("index/iamglass"), kGarbage);
        }
        EXPECT_EQ(kErrDatabaseInit, m_node->backupIndex());
        EXPECT_EQ(backupProbe, testsupport::readFile(dataDir("backup/iamglass")));
        EXPECT_EQ("usable", health("backup"));
    }
    // Nor is an empty index created beside it, which the next backup would copy.
    EXPECT_TRUE(m_node->indexNeedsRepair());
    EXPECT_EQ(kErrDatabaseInit, m_node->initIndexDb());
    EXPECT_EQ("absent", health("index"));
}

// Damage that stays is tried once, not for the retries' whole span, and a search of the
// node then fails instead of answering with no hits.
TEST_F(AccountDamageTest, DamagedIndexIsNotRetriedAndSearchesFail) {
    fillAndBackUp();
    m_node->unInit();
    testsupport::writeFile(dataDir("index/iamglass"), kGarbage);
    m_node = std::make_unique<AccountDbNode>(u"acc", m_dataPath, m_schema, AccountOptions(), m_hooks.forNode());
    ASSERT_EQ(0, m_node->init());
    EXPECT_EQ(kErrDatabaseInit, m_node->initIndexDb());
    EXPECT_EQ(1u, count(log(), "AccountDbNode::openDb exception")) << "one writable open, no retries";
    FTHits hits;
    EXPECT_EQ(kErrDatabaseInit, m_node->search(leafQuery("subject", "s"), "mail", hits));
    EXPECT_EQ(2u, count(log(), "AccountDbNode::openDb exception")) << "one read-only open, no retries";
    // A new account, with nothing anywhere, has nothing to find: no hits is the answer.
    AccountDbNode fresh(u"fresh", m_dir.wideFile("fresh"), m_schema, AccountOptions(), quickRetries());
    ASSERT_EQ(0, fresh.init());
    EXPECT_EQ(0, fresh.search(leafQuery("subject", "s"), "mail", hits));
    fresh.unInit();
}

// A reader of the owner's files answers from the older backup only while the index is
// being replaced, not while it stays damaged: that answer would lack the newer writes.
TEST_F(AccountDamageTest, ReaderFailsOnADamagedIndexInsteadOfAnsweringFromTheBackup) {
    fillAndBackUp();
    testsupport::writeFile(dataDir("index/iamglass"), kGarbage);
    AccountDbNode reader(u"acc", m_dataPath, m_schema, readerAccountOptions(), quickRetries());
    ASSERT_EQ(0, reader.init());
    FTHits hits;
    EXPECT_EQ(kErrDatabaseInit, reader.search(leafQuery("subject", "s"), "mail", hits));
    EXPECT_EQ(Hits(), hits.hits);
    reader.unInit();
}
