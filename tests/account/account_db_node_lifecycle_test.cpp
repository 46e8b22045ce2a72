// The account's directories and states: version stamp, opening, backup, revert, merge,
// deletion and the waits between them.
#include <atomic>
#include <future>

#include "account/account_node_fixture.h"

namespace {

using Hits = std::vector<std::string>;

std::string versionBytes(uint32_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    return bytes;
}

bool exists(const std::string& path) {
    return NOsAbstract::OSPathExists(testsupport::u16(path));
}

}  // namespace

using AccountLifecycleTest = AccountNodeTest;

// A new account: version stamp and an empty index; the backup holds no database yet.
TEST_F(AccountLifecycleTest, NewAccountCreatesIndexAndVersionStamp) {
    const std::string path = m_dir.file("fresh");
    AccountDbNode node(u"fresh", testsupport::u16(path));
    EXPECT_EQ(0, node.init(&m_schema));
    EXPECT_EQ(versionBytes(0x01000000), testsupport::readFile(path + "/index/version.dat"));
    EXPECT_EQ(0, node.initIndexDb());
    EXPECT_EQ(0x01000000u, node.getVersion());
    EXPECT_TRUE(exists(path + "/index/iamglass"));
    EXPECT_EQ(kErrDatabaseInit, node.initBackupDb());
    EXPECT_TRUE(exists(path + "/backup"));
    EXPECT_FALSE(exists(path + "/backup/iamglass"));
    EXPECT_EQ(AccountDbNode::DB_READY, node.getState());
    EXPECT_EQ(AccountDbNode::DB_READY, node.getIndexSearchState());
    node.unInit();
    EXPECT_EQ(AccountDbNode::DB_UNINIT, node.getState());
}

// A stamp of the wrong length is deleted and written anew by the next read.
TEST_F(AccountLifecycleTest, ReadVersionRejectsAndReplacesAShortFile) {
    const std::string dir = m_dir.file("v");
    NOsAbstract::OSMakeDirs(testsupport::u16(dir));
    testsupport::writeFile(dir + "/version.dat", std::string("\x01\x02", 2));
    uint32_t version = 7;
    EXPECT_EQ(kErrReadVersionFile, m_node->readVersion(testsupport::u16(dir), version));
    EXPECT_EQ(0u, version);
    EXPECT_FALSE(exists(dir + "/version.dat"));

    EXPECT_EQ(0, m_node->readVersion(testsupport::u16(dir), version));
    EXPECT_EQ(versionBytes(0x01000000), testsupport::readFile(dir + "/version.dat"));
    testsupport::writeFile(dir + "/version.dat", versionBytes(0x02000001));
    EXPECT_EQ(0, m_node->readVersion(testsupport::u16(dir), version));
    EXPECT_EQ(0x02000001u, version);
}

TEST_F(AccountLifecycleTest, OpenDbNeedsTheProbeForReading) {
    EXPECT_EQ(nullptr, m_node->openDb(wideDataDir("backup"), false, false));
    EXPECT_NE(nullptr, m_node->openDb(wideDataDir("index"), false, true));
    NOsAbstract::OSRemoveFile(wideDataDir("index/iamglass"));
    EXPECT_EQ(nullptr, m_node->openDb(wideDataDir("index"), false, true));
}

// A backup is skipped only when the backup holds the index's revision; any commit since
// makes it copy again, files only, and reopen the backup.
TEST_F(AccountLifecycleTest, BackupCopiesWheneverTheRevisionDiffers) {
    insertMail({{"id", "0"}, {"subject", "s"}});
    insertMail({{"id", "1"}, {"subject", "s"}});
    NOsAbstract::OSMakeDirs(wideDataDir("index/sub"));
    ASSERT_EQ(0, m_node->backupIndex());
    EXPECT_EQ(testsupport::readFile(dataDir("index/iamglass")), testsupport::readFile(dataDir("backup/iamglass")));
    EXPECT_EQ(versionBytes(0x01000000), testsupport::readFile(dataDir("backup/version.dat")));
    EXPECT_FALSE(exists(dataDir("backup/sub")));

    testsupport::writeFile(dataDir("backup/marker"), "x");
    ASSERT_EQ(0, m_node->backupIndex());
    EXPECT_TRUE(exists(dataDir("backup/marker")));

    // A one-record commit leaves the directory's size in KiB as it was; the copy must
    // still happen.
    insertMail({{"id", "2"}, {"subject", "s"}});
    ASSERT_EQ(FTUtil::getDirectorySize(wideDataDir("index")), FTUtil::getDirectorySize(wideDataDir("backup")))
        << "the case needs directories of equal size";
    ASSERT_EQ(0, m_node->backupIndex());
    EXPECT_FALSE(exists(dataDir("backup/marker")));
    EXPECT_EQ(3u, Xapian::Database(dataDir("backup")).get_doccount());
}

// After backup, writes and revert, the index holds exactly what the backup held.
TEST_F(AccountLifecycleTest, RevertRestoresTheBackedUpIndex) {
    insertMail({{"id", "1"}, {"subject", "s"}, {"note", "kept"}});
    ASSERT_EQ(0, m_node->backupIndex());
    ASSERT_EQ(0, applyBatch({insertTask({{"id", "2"}, {"subject", "s"}, {"note", "lost"}}), removeTask("id", "1")}));
    m_node->unInit();

    EXPECT_EQ(0, m_node->revertIndex());
    EXPECT_EQ(AccountDbNode::DB_UNINIT, m_node->getState());
    EXPECT_EQ(0, m_node->initIndexDb());
    EXPECT_EQ(Hits({"kept"}), hitsOf(leafQuery("subject", "s")));
    EXPECT_EQ(testsupport::readFile(dataDir("backup/iamglass")), testsupport::readFile(dataDir("index/iamglass")));
    insertMail({{"id", "3"}, {"subject", "s"}, {"note", "new"}});
    EXPECT_EQ(Hits({"kept", "new"}), hitsOf(leafQuery("subject", "s")));
}

// Revert starts only on an uninitialised node.
TEST_F(AccountLifecycleTest, RevertWaitsForUnInit) {
    std::atomic<int> waits{0};
    AccountDbNode::TestHooks hooks;
    hooks.onStateWait = [&] { ++waits; };
    m_node->setTestHooks(hooks);
    std::future<int> revert = std::async(std::launch::async, [&] { return m_node->revertIndex(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return waits.load() >= 1; }));
    EXPECT_EQ(AccountDbNode::DB_READY, m_node->getState());
    m_node->unInit();
    EXPECT_EQ(0, revert.get());
    EXPECT_EQ(AccountDbNode::DB_UNINIT, m_node->getState());
}

// Compaction keeps every document and the version stamp; the index stays writable.
TEST_F(AccountLifecycleTest, MergeKeepsContentAndStaysWritable) {
    for (int i = 0; i < 3; ++i) insertMail({{"id", std::to_string(i)}, {"subject", "s"}, {"note", std::to_string(i)}});
    ASSERT_EQ(0, applyBatch({removeTask("id", "1")}));
    EXPECT_EQ(0, m_node->merge());
    EXPECT_FALSE(exists(dataDir("merge")));
    EXPECT_EQ(versionBytes(0x01000000), testsupport::readFile(dataDir("index/version.dat")));
    EXPECT_EQ(AccountDbNode::DB_READY, m_node->getState());
    insertMail({{"id", "9"}, {"subject", "s"}, {"note", "9"}});
    EXPECT_EQ(Hits({"0", "2", "9"}), hitsOf(leafQuery("subject", "s")));
}

// A compaction that cannot write its output leaves the index as it was, reopened.
TEST_F(AccountLifecycleTest, FailedMergeReopensTheUntouchedIndex) {
    insertMail({{"id", "1"}, {"subject", "s"}, {"note", "kept"}});
    testsupport::writeFile(dataDir("merge"), "in the way");
    EXPECT_EQ(kErrDeletingDirectoryFailed, m_node->merge());
    EXPECT_NE(std::string::npos, log().find("Xapian::DatabaseCompact::mergeDatabase error"));
    EXPECT_EQ(AccountDbNode::DB_READY, m_node->getState());
    insertMail({{"id", "2"}, {"subject", "s"}, {"note", "added"}});
    EXPECT_EQ(Hits({"kept", "added"}), hitsOf(leafQuery("subject", "s")));
}

TEST_F(AccountLifecycleTest, DeleteDirsRemovesAllThreeAndReportsWhatStays) {
    m_node->unInit();
    NOsAbstract::OSMakeDirs(wideDataDir("merge"));
    EXPECT_EQ(0, AccountDbNode::deleteDirs(m_dataPath));
    for (const char* sub : {"index", "backup", "merge"}) EXPECT_FALSE(exists(dataDir(sub))) << sub;
    EXPECT_EQ(0, AccountDbNode::deleteDirs(m_dataPath));

    // A backup that cannot be removed: the index still goes, the failure is reported.
    NOsAbstract::OSMakeDirs(wideDataDir("index"));
    testsupport::writeFile(dataDir("backup"), "not a directory");
    EXPECT_EQ(kErrDeletingDirectoryFailed, AccountDbNode::deleteDirs(m_dataPath));
    EXPECT_FALSE(exists(dataDir("index")));
    EXPECT_NE(std::string::npos, log().find("delete dir = " + dataDir("backup") + " is error"));
}

// Re-indexing starts over with empty databases and a usable node.
TEST_F(AccountLifecycleTest, DeleteIndexStartsOverEmpty) {
    insertMail({{"id", "1"}, {"subject", "s"}, {"note", "old"}});
    ASSERT_EQ(0, m_node->backupIndex());
    EXPECT_EQ(0, m_node->deleteIndex());
    EXPECT_EQ(AccountDbNode::DB_READY, m_node->getState());
    EXPECT_EQ(Hits(), hitsOf(leafQuery("subject", "s")));
    EXPECT_FALSE(exists(dataDir("backup/iamglass")));
    insertMail({{"id", "2"}, {"subject", "s"}, {"note", "new"}});
    EXPECT_EQ(Hits({"new"}), hitsOf(leafQuery("subject", "s")));
}
