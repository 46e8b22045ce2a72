// The account's directories and states: version stamp, opening, backup, revert, merge and
// the layouts a crash inside it leaves, deletion and the waits between them.
#include <atomic>
#include <future>

#include "account/account_node_fixture.h"
#include "account/database_files.h"
#include "account/index_files.h"

namespace {

using Hits = std::vector<std::string>;

std::string versionBytes(uint32_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    return bytes;
}

// Copies the files directly in from into to (created); without the probe the copy is a
// database whose writing was cut short.
void copyFiles(const std::string& from, const std::string& to, bool withProbe = true) {
    NOsAbstract::OSMakeDirs(testsupport::u16(to));
    for (const NOsAbstract::DirectoryEntry& entry : NOsAbstract::OSListDirectory(testsupport::u16(from))) {
        if (entry.isDirectory || (!withProbe && entry.name == kDatabaseProbeFile)) continue;
        ASSERT_EQ(0, FTUtil::copyFile(testsupport::u16(to) + u"/" + entry.name,
                                      testsupport::u16(from) + u"/" + entry.name));
    }
}

}  // namespace

using AccountLifecycleTest = AccountNodeTest;

// A new account: version stamp and an empty index; the backup holds no database yet.
TEST_F(AccountLifecycleTest, NewAccountCreatesIndexAndVersionStamp) {
    const std::string path = m_dir.file("fresh");
    AccountDbNode node(u"fresh", testsupport::u16(path), m_schema, AccountOptions(), quickRetries());
    EXPECT_EQ(0, node.init());
    EXPECT_EQ(versionBytes(0x01000000), testsupport::readFile(path + "/index/version.dat"));
    EXPECT_EQ(0, node.initIndexDb());
    EXPECT_EQ(0x01000000u, node.getVersion());
    EXPECT_TRUE(testsupport::pathExists(path + "/index/iamglass"));
    // The backup starts as a copy of the empty index, so that a backup without a database
    // always means damage.
    EXPECT_EQ(0, node.initBackupDb());
    EXPECT_EQ(0u, Xapian::Database(path + "/backup").get_lastdocid());
    EXPECT_EQ(NodeStates::DB_READY, node.getState());
    EXPECT_EQ(NodeStates::DB_READY, node.getIndexSearchState());
    node.unInit();
    EXPECT_EQ(NodeStates::DB_UNINIT, node.getState());
}

// A node is searched only once init let it: before, a search answers -1001 and touches no
// file; a reader node needs init as well.
TEST_F(AccountLifecycleTest, SearchBeforeInitIsRefused) {
    insertMail({{"id", "1"}, {"subject", "s"}, {"note", "found"}});
    for (bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "reader" : "owner");
        AccountDbNode node(u"acc", m_dataPath, m_schema, reader ? readerAccountOptions() : AccountOptions(),
                           quickRetries());
        FTHits hits;
        EXPECT_EQ(kErrNotInitialised, node.search(leafQuery("subject", "s"), "mail", hits));
        ASSERT_EQ(0, node.init());
        // An owner's node reads its backup until its index is opened; here there is none,
        // and no hits would pass for an answer while the index holds a record.
        EXPECT_EQ(reader ? 0 : kErrNotInitialised, node.search(leafQuery("subject", "s"), "mail", hits));
        EXPECT_EQ(reader ? Hits({"found"}) : Hits(), hits.hits);
        node.unInit();
    }
}

// A stamp of the wrong length is deleted and written anew by the next read.
TEST_F(AccountLifecycleTest, ReadVersionRejectsAndReplacesAShortFile) {
    const std::string dir = m_dir.file("v");
    NOsAbstract::OSMakeDirs(testsupport::u16(dir));
    testsupport::writeFile(dir + "/version.dat", std::string("\x01\x02", 2));
    IndexFiles files(m_dataPath, quickRetries());
    uint32_t version = 7;
    EXPECT_EQ(kErrReadVersionFile, files.readVersion(testsupport::u16(dir), version));
    EXPECT_EQ(0u, version);
    EXPECT_FALSE(testsupport::pathExists(dir + "/version.dat"));

    EXPECT_EQ(0, files.readVersion(testsupport::u16(dir), version));
    EXPECT_EQ(versionBytes(0x01000000), testsupport::readFile(dir + "/version.dat"));
    testsupport::writeFile(dir + "/version.dat", versionBytes(0x02000001));
    EXPECT_EQ(0, files.readVersion(testsupport::u16(dir), version));
    EXPECT_EQ(0x02000001u, version);
}

TEST_F(AccountLifecycleTest, OpenDbNeedsTheProbeForReading) {
    IndexFiles files(m_dataPath, quickRetries());
    EXPECT_NE(nullptr, files.openDb(wideDataDir("backup"), false, false));
    NOsAbstract::OSRemoveFile(wideDataDir("backup/iamglass"));
    EXPECT_EQ(nullptr, files.openDb(wideDataDir("backup"), false, false));
    EXPECT_NE(nullptr, files.openDb(wideDataDir("index"), false, true));
    NOsAbstract::OSRemoveFile(wideDataDir("index/iamglass"));
    EXPECT_EQ(nullptr, files.openDb(wideDataDir("index"), false, true));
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
    EXPECT_FALSE(testsupport::pathExists(dataDir("backup/sub")));

    testsupport::writeFile(dataDir("backup/marker"), "x");
    ASSERT_EQ(0, m_node->backupIndex());
    EXPECT_TRUE(testsupport::pathExists(dataDir("backup/marker")));

    // A one-record commit leaves the directory's size in KiB as it was; the copy must
    // still happen.
    insertMail({{"id", "2"}, {"subject", "s"}});
    ASSERT_EQ(FTUtil::getDirectorySize(wideDataDir("index")), FTUtil::getDirectorySize(wideDataDir("backup")))
        << "the case needs directories of equal size";
    ASSERT_EQ(0, m_node->backupIndex());
    EXPECT_FALSE(testsupport::pathExists(dataDir("backup/marker")));
    EXPECT_EQ(3u, Xapian::Database(dataDir("backup")).get_doccount());
}

// After backup, writes and revert, the index holds exactly what the backup held.
TEST_F(AccountLifecycleTest, RevertRestoresTheBackedUpIndex) {
    insertMail({{"id", "1"}, {"subject", "s"}, {"note", "kept"}});
    ASSERT_EQ(0, m_node->backupIndex());
    ASSERT_EQ(0, applyBatch({insertTask({{"id", "2"}, {"subject", "s"}, {"note", "lost"}}), removeTask("id", "1")}));
    m_node->unInit();

    EXPECT_EQ(0, m_node->revertIndex());
    EXPECT_EQ(NodeStates::DB_UNINIT, m_node->getState());
    EXPECT_EQ(0, m_node->initIndexDb());
    EXPECT_EQ(Hits({"kept"}), hitsOf(leafQuery("subject", "s")));
    EXPECT_EQ(testsupport::readFile(dataDir("backup/iamglass")), testsupport::readFile(dataDir("index/iamglass")));
    insertMail({{"id", "3"}, {"subject", "s"}, {"note", "new"}});
    EXPECT_EQ(Hits({"kept", "new"}), hitsOf(leafQuery("subject", "s")));
}

// Revert starts only on an uninitialised node.
TEST_F(AccountLifecycleTest, RevertWaitsForUnInit) {
    std::atomic<int> waits{0};
    AccountHooks hooks;
    hooks.onStateWait = [&] { ++waits; };
    m_hooks.set(hooks);
    std::future<int> revert = std::async(std::launch::async, [&] { return m_node->revertIndex(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return waits.load() >= 1; }));
    EXPECT_EQ(NodeStates::DB_READY, m_node->getState());
    m_node->unInit();
    EXPECT_EQ(0, revert.get());
    EXPECT_EQ(NodeStates::DB_UNINIT, m_node->getState());
}

// A merge that finds the node closed (shut down, or closed for a repair) would wait for it
// for ever: it ends, with nothing done, when its engine stops or its caller gives up.
TEST_F(AccountLifecycleTest, MergeWaitingForAClosedNodeEndsOnStopOrGiveUp) {
    for (const bool byStop : {true, false}) {
        SCOPED_TRACE(byStop ? "engine stops" : "caller gives up");
        std::atomic<int> waits{0};
        std::atomic<bool> giveUp{false};
        AccountHooks hooks;
        hooks.onStateWait = [&] { ++waits; };
        m_hooks.set(hooks);
        m_node->unInit();
        NOsAbstract::IoPolicy engine;
        std::future<int> merge = std::async(std::launch::async, [&] {
            NOsAbstract::IoPolicyScope scope(engine);
            return m_node->merge([&] { return giveUp.load(); });
        });
        ASSERT_TRUE(testsupport::waitUntil([&] { return waits.load() >= 2; }));
        if (byStop) engine.setStopping(true);
        else giveUp = true;
        ASSERT_EQ(std::future_status::ready, merge.wait_for(std::chrono::seconds(15)));
        EXPECT_EQ(kErrWorkerNotReady, merge.get());
        EXPECT_EQ(NodeStates::DB_UNINIT, m_node->getState());
        EXPECT_FALSE(testsupport::pathExists(dataDir("merge")));
        m_hooks.set(AccountHooks());
        ASSERT_EQ(0, m_node->initIndexDb());
    }
}

// Compaction keeps every document and the version stamp; the index stays writable.
TEST_F(AccountLifecycleTest, MergeKeepsContentAndStaysWritable) {
    for (int i = 0; i < 3; ++i) insertMail({{"id", std::to_string(i)}, {"subject", "s"}, {"note", std::to_string(i)}});
    ASSERT_EQ(0, applyBatch({removeTask("id", "1")}));
    EXPECT_EQ(0, m_node->merge());
    EXPECT_FALSE(testsupport::pathExists(dataDir("merge")));
    EXPECT_EQ(versionBytes(0x01000000), testsupport::readFile(dataDir("index/version.dat")));
    EXPECT_EQ(NodeStates::DB_READY, m_node->getState());
    insertMail({{"id", "9"}, {"subject", "s"}, {"note", "9"}});
    EXPECT_EQ(Hits({"0", "2", "9"}), hitsOf(leafQuery("subject", "s")));
}

// A backup that begins while a merge has set the old index aside, before the compacted
// one is in place, waits for the swap instead of finding no index and failing. The hook
// gives the backup a moment to fail in the gap; a backup that waits is not done by then.
TEST_F(AccountLifecycleTest, BackupDuringAMergesSwapWaitsForTheNewIndex) {
    insertMail({{"id", "1"}, {"subject", "s"}, {"note", "n1"}});
    std::future<int> backup;
    AccountHooks hooks;
    hooks.atMergeStep = [&](AccountHooks::MergeStep step) {
        if (step != AccountHooks::MergeStep::kOldIndexAside) return;
        backup = std::async(std::launch::async, [&] { return m_node->backupIndex(); });
        testsupport::waitUntil(
            [&] { return backup.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::milliseconds(500));
    };
    m_hooks.set(hooks);
    ASSERT_EQ(0, m_node->merge());
    m_hooks.set(AccountHooks());
    ASSERT_TRUE(backup.valid());
    EXPECT_EQ(0, backup.get());
    EXPECT_EQ(Hits({"n1"}), hitsOf(leafQuery("subject", "s")));
    EXPECT_EQ(1u, Xapian::Database(dataDir("backup")).get_doccount());
}

// A compaction that cannot write its output leaves the index as it was, reopened.
TEST_F(AccountLifecycleTest, FailedMergeReopensTheUntouchedIndex) {
    insertMail({{"id", "1"}, {"subject", "s"}, {"note", "kept"}});
    testsupport::writeFile(dataDir("merge"), "in the way");
    EXPECT_EQ(kErrDeletingDirectoryFailed, m_node->merge());
    EXPECT_NE(std::string::npos, log().find("Xapian::DatabaseCompact::mergeDatabase error"));
    EXPECT_EQ(NodeStates::DB_READY, m_node->getState());
    insertMail({{"id", "2"}, {"subject", "s"}, {"note", "added"}});
    EXPECT_EQ(Hits({"kept", "added"}), hitsOf(leafQuery("subject", "s")));
}

class AccountMergeCrashTest : public AccountLifecycleTest {
protected:
    // Three records, the node closed, and two complete databases of them to lay out
    // from: the index as written and its compacted copy.
    void SetUp() override {
        AccountLifecycleTest::SetUp();
        for (int i = 0; i < 3; ++i) {
            insertMail({{"id", std::to_string(i)}, {"subject", "s"}, {"note", std::to_string(i)}});
        }
        m_node->unInit();
        m_node.reset();
        copyFiles(dataDir("index"), m_dir.file("written"));
        Xapian::Database(dataDir("index")).compact(m_dir.file("compacted"), Xapian::Compactor::FULL, 8192);
        // The version stamp, as merge copies it.
        ASSERT_EQ(0, FTUtil::copyFile(m_dir.wideFile("compacted/version.dat"), wideDataDir("index/version.dat")));
        ASSERT_EQ(0, AccountDbNode::deleteDirs(m_dataPath, quickRetries()));
    }

    // Opens a node on dataPath as a start of the engine does, checks that it holds every
    // record and nothing of the swap is left over, and that it takes a new one.
    void expectCompleteAfterOpen(const std::string& dataPath) {
        AccountDbNode node(u"acc", testsupport::u16(dataPath), m_schema, AccountOptions(), quickRetries());
        ASSERT_EQ(0, node.init());
        EXPECT_EQ(0, node.initIndexDb());
        node.initBackupDb();
        FTHits hits;
        EXPECT_EQ(0, node.search(leafQuery("subject", "s"), "mail", hits));
        EXPECT_EQ(Hits({"0", "1", "2"}), hits.hits);
        EXPECT_FALSE(testsupport::pathExists(dataPath + "/index.old"));
        EXPECT_FALSE(testsupport::pathExists(dataPath + "/merge"));
        EXPECT_EQ(versionBytes(0x01000000), testsupport::readFile(dataPath + "/index/version.dat"));
        node.addTask(insertTask({{"id", "new"}, {"subject", "s"}, {"note", "new"}}));
        EXPECT_EQ(0, node.processTasks());
        EXPECT_EQ(0, node.search(leafQuery("subject", "s"), "mail", hits));
        EXPECT_EQ(Hits({"0", "1", "2", "new"}), hits.hits);
        node.unInit();
    }
};

// Every layout that a crash between the file steps of a merge (or of the repair at the
// next open) can leave opens with all the records.
TEST_F(AccountMergeCrashTest, OpenRepairsEveryLayoutACrashInsideMergeLeaves) {
    enum Content { kNone, kWritten, kCompacted, kCompactedCutShort, kWrittenCutShort, kStampOnly };
    struct Case {
        const char* name;
        Content index;
        Content oldIndex;
        Content merge;
    };
    const std::vector<Case> cases = {
        {"compaction cut short", kWritten, kNone, kCompactedCutShort},
        {"compacted, nothing renamed", kWritten, kNone, kCompacted},
        {"old index aside", kNone, kWritten, kCompacted},
        {"old index aside, stamp written since", kStampOnly, kWritten, kCompacted},
        {"new index in place", kCompacted, kWritten, kNone},
        {"old index partly deleted", kCompacted, kWrittenCutShort, kNone},
        {"old index being put back", kNone, kWritten, kNone},
        {"old index put back, merge left", kWritten, kNone, kCompacted},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dataPath = m_dir.file("crash" + std::to_string(round++));
        auto layOut = [&](Content content, const std::string& sub) {
            const std::string to = dataPath + "/" + sub;
            switch (content) {
                case kNone: break;
                case kWritten: copyFiles(m_dir.file("written"), to); break;
                case kCompacted: copyFiles(m_dir.file("compacted"), to); break;
                case kCompactedCutShort: copyFiles(m_dir.file("compacted"), to, false); break;
                case kWrittenCutShort: copyFiles(m_dir.file("written"), to, false); break;
                case kStampOnly:
                    NOsAbstract::OSMakeDirs(testsupport::u16(to));
                    testsupport::writeFile(to + "/version.dat", versionBytes(0x01000000));
                    break;
            }
        };
        layOut(c.index, "index");
        layOut(c.oldIndex, "index.old");
        layOut(c.merge, "merge");
        expectCompleteAfterOpen(dataPath);
    }
}

// What the real merge leaves on disk at each of its steps, taken as a crash there would
// leave it, opens complete; and the steps come in the order that makes that so.
TEST_F(AccountMergeCrashTest, MergeLeavesACompleteDatabaseAtEveryStep) {
    copyFiles(m_dir.file("written"), dataDir("index"));
    m_node = std::make_unique<AccountDbNode>(u"acc", m_dataPath, m_schema, AccountOptions(), m_hooks.forNode());
    ASSERT_EQ(0, m_node->init());
    ASSERT_EQ(0, m_node->initIndexDb());

    using Step = AccountHooks::MergeStep;
    std::vector<std::string> snapshots;
    std::vector<std::string> layouts;
    AccountHooks hooks;
    hooks.atMergeStep = [&](Step step) {
        const std::string snapshot = m_dir.file("step" + std::to_string(static_cast<int>(step)));
        std::string layout;
        for (const char* sub : {"index", "index.old", "merge"}) {
            if (!testsupport::pathExists(dataDir(sub))) continue;
            copyFiles(dataDir(sub), snapshot + "/" + sub);
            layout += std::string(layout.empty() ? "" : " ") + sub;
        }
        snapshots.push_back(snapshot);
        layouts.push_back(layout);
    };
    m_hooks.set(hooks);
    ASSERT_EQ(0, m_node->merge());
    m_node->unInit();
    m_node.reset();

    EXPECT_EQ(std::vector<std::string>({"index merge", "index.old merge", "index index.old"}), layouts);
    for (const std::string& snapshot : snapshots) {
        SCOPED_TRACE(snapshot);
        expectCompleteAfterOpen(snapshot);
    }
    EXPECT_FALSE(testsupport::pathExists(dataDir("index.old")));
    expectCompleteAfterOpen(m_dir.file("account"));
}

// A merge whose swap fails at either rename keeps the old index, open and complete.
TEST_F(AccountMergeCrashTest, FailedSwapKeepsTheOldIndex) {
    struct Case {
        const char* name;
        AccountHooks::MergeStep blockAt;
        const char* blocker;  // a file that stands in the way of the next rename
    };
    const std::vector<Case> cases = {
        {"old index cannot be set aside", AccountHooks::MergeStep::kCompacted, "index.old"},
        {"compacted copy cannot be put in place", AccountHooks::MergeStep::kOldIndexAside, "index/in-the-way"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FTUtil::deleteDir(wideDataDir("index"));
        copyFiles(m_dir.file("written"), dataDir("index"));
        m_node = std::make_unique<AccountDbNode>(u"acc", m_dataPath, m_schema, AccountOptions(), m_hooks.forNode());
        ASSERT_EQ(0, m_node->init());
        ASSERT_EQ(0, m_node->initIndexDb());
        AccountHooks hooks;
        hooks.atMergeStep = [&](AccountHooks::MergeStep step) {
            if (step != c.blockAt) return;
            NOsAbstract::OSMakeDirs(wideDataDir("index"));
            testsupport::writeFile(dataDir(c.blocker), "in the way");
        };
        m_hooks.set(hooks);
        EXPECT_EQ(kErrRenamingFileFailed, m_node->merge());
        EXPECT_EQ(NodeStates::DB_READY, m_node->getState());
        EXPECT_FALSE(testsupport::pathExists(dataDir("merge")));
        EXPECT_EQ(Hits({"0", "1", "2"}), hitsOf(leafQuery("subject", "s")));
        insertMail({{"id", "new"}, {"subject", "s"}, {"note", "new"}});
        EXPECT_EQ(Hits({"0", "1", "2", "new"}), hitsOf(leafQuery("subject", "s")));
        m_node->unInit();
        m_node.reset();
        NOsAbstract::OSRemoveFile(wideDataDir("index.old"));
    }
}

TEST_F(AccountLifecycleTest, DeleteDirsRemovesAllThreeAndReportsWhatStays) {
    m_node->unInit();
    NOsAbstract::OSMakeDirs(wideDataDir("merge"));
    NOsAbstract::OSMakeDirs(wideDataDir("index.old"));
    EXPECT_EQ(0, AccountDbNode::deleteDirs(m_dataPath, quickRetries()));
    for (const char* sub : {"index", "backup", "merge", "index.old"}) EXPECT_FALSE(testsupport::pathExists(dataDir(sub))) << sub;
    EXPECT_EQ(0, AccountDbNode::deleteDirs(m_dataPath, quickRetries()));

    // A backup that cannot be removed: the index still goes, the failure is reported.
    NOsAbstract::OSMakeDirs(wideDataDir("index"));
    testsupport::writeFile(dataDir("backup"), "not a directory");
    EXPECT_EQ(kErrDeletingDirectoryFailed, AccountDbNode::deleteDirs(m_dataPath, quickRetries()));
    EXPECT_FALSE(testsupport::pathExists(dataDir("index")));
    EXPECT_NE(std::string::npos, log().find("delete dir = " + dataDir("backup") + " is error"));
}

// Re-indexing starts over with empty databases and a usable node.
TEST_F(AccountLifecycleTest, DeleteIndexStartsOverEmpty) {
    insertMail({{"id", "1"}, {"subject", "s"}, {"note", "old"}});
    ASSERT_EQ(0, m_node->backupIndex());
    EXPECT_EQ(0, m_node->deleteIndex());
    EXPECT_EQ(NodeStates::DB_READY, m_node->getState());
    EXPECT_EQ(Hits(), hitsOf(leafQuery("subject", "s")));
    EXPECT_EQ(0u, Xapian::Database(dataDir("backup")).get_lastdocid()) << "the old backup is gone";
    insertMail({{"id", "2"}, {"subject", "s"}, {"note", "new"}});
    EXPECT_EQ(Hits({"new"}), hitsOf(leafQuery("subject", "s")));
}
