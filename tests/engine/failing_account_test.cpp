// An account that cannot be used beside a healthy one, at run time and across a restart;
// writes to accounts that are not registered, being added, or whose add was refused.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "e2e/e2e_fixture.h"
#include "engine/engine_test_util.h"
#include "engine/ft_index.h"
#include "os/thread_message.h"
#include "quarnix.h"
#include "support/test_support.h"

using testsupport::TempDir;
using testsupport::u16;
using testsupport::waitUntil;
using Strings = std::vector<std::string>;

namespace {

FTDocument doc(const std::string& id, const std::string& data) { return enginetest::recordDocument(id, data); }

class FailingAccountTest : public ::testing::Test {
protected:
    static constexpr int64_t kPlenty = int64_t(1) << 40;

    void SetUp() override {
        // A data path below a regular file: neither its directory nor its index can be made.
        testsupport::writeFile(m_dir.file("plain"), "not a directory");
        m_badPath = m_dir.wideFile("plain/bad");
        NOsAbstract::OSEnsureThreadQueue();
        drainMessages();
    }
    void TearDown() override {
        if (m_index) m_index->unInit();
        drainMessages();
    }

    void start(const std::list<FTAccount>& accounts, const e2e::Settings& settings = e2e::Settings()) {
        e2e::writeConf(m_dir.path(), settings);
        m_hooks = std::make_shared<EngineTestHooks>();
        m_hooks->setDiskFreeProbe([this](const std::u16string&) {
            ++m_probeCalls;
            return m_freeBytes.load();
        });
        m_index.reset(new FTIndex(accounts, EngineOptions{m_hooks, {}}));
        ASSERT_EQ(0, m_index->init(m_dir.widePath(), NOsAbstract::OSCurrentThreadId()));
        ASSERT_TRUE(waitUntil([&] { return m_index->isReady(); }));
    }
    void stop() {
        m_index->unInit();
        m_index.reset();
    }
    // Returns once a pass has seen no free space: no batch is taken until resumeWorker.
    void pauseWorker() {
        m_freeBytes = 0;
        const int before = m_probeCalls.load();
        ASSERT_TRUE(waitUntil([&] { return m_probeCalls.load() > before; }));
    }
    void resumeWorker() { m_freeBytes = kPlenty; }

    // The code and account id of the next account-failed notification; 0 when none came.
    std::pair<int, std::u16string> nextAccountFailure() {
        QuarnThreadMessage message{};
        while (NOsAbstract::OSWaitThreadMessage(message, 10000)) {
            auto* text = reinterpret_cast<char16_t*>(message.lParam);
            const std::u16string id = text != nullptr ? std::u16string(text) : std::u16string();
            QuarnUtil::releaseWString(text);
            if (message.message != QUARNIX_MSG_ACCOUNT_FAILED) continue;
            return {static_cast<int>(static_cast<intptr_t>(message.wParam)), id};
        }
        return {0, u""};
    }
    static void drainMessages() {
        QuarnThreadMessage message{};
        while (NOsAbstract::OSPeekThreadMessage(message)) QuarnUtil::releaseWString(reinterpret_cast<char16_t*>(message.lParam));
    }

    Strings all(const std::string& accountId) { return enginetest::allMail(*m_index, accountId); }

    TempDir m_dir;
    std::u16string m_badPath;
    std::shared_ptr<EngineTestHooks> m_hooks;
    std::unique_ptr<FTIndex> m_index;
    std::atomic<int64_t> m_freeBytes{kPlenty};
    std::atomic<int> m_probeCalls{0};
};

// The add of an unusable account is acknowledged (it is queued); the worker marks it
// failed, tells the host, and refuses its writes with that code, while the healthy account
// goes on in the same batch and after it. At the next start (the host passes the account,
// since its add returned 0) the healthy account's interrupted batch is still replayed.
TEST_F(FailingAccountTest, FailingAccountBesideAHealthyOneAcrossARestart) {
    start({FTAccount{u"a1", m_dir.wideFile("a1")}});
    pauseWorker();
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("1", "before")));
    ASSERT_EQ(0, m_index->addAccount(u"bad", m_badPath));
    // Queued behind its pending add: accepted, dropped once the add has failed.
    ASSERT_EQ(0, m_index->insert(u"bad", "mail", doc("b", "never")));
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("2", "same-batch")));
    resumeWorker();
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    const auto failure = nextAccountFailure();
    ASSERT_NE(0, failure.first);
    EXPECT_EQ(u"bad", failure.second);
    EXPECT_EQ(failure.first, m_index->insert(u"bad", "mail", doc("c", "refused")));
    EXPECT_EQ(failure.first, m_index->remove(u"bad", "mail", FTField("id", "b")));
    EXPECT_TRUE(m_index->isWorkerAlive());
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("3", "after")));
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    EXPECT_EQ((Strings{"after", "before", "same-batch"}), all("a1"));
    EXPECT_EQ(Strings{"<error -212>"}, all("bad"));
    stop();

    // A run that stopped inside a batch of a1: a revert is due at the next start.
    {
        FTDataFile log;
        ASSERT_EQ(0, log.init(m_dir.widePath()));
        FTTaskList tasks;
        tasks.emplace_back(new FTInsertTask());
        tasks.back()->setAccountId(u"a1");
        tasks.back()->setTableName("mail");
        for (const auto& entry : doc("4", "interrupted").fields) tasks.back()->addField(entry.second);
        ASSERT_EQ(0, log.appendTask(tasks));
        ASSERT_EQ(0, log.convertIndexToBackend(tasks.back()->getRecordSize()));
        ASSERT_EQ(0, log.unInit());
    }
    drainMessages();
    start({FTAccount{u"a1", m_dir.wideFile("a1")}, FTAccount{u"bad", m_badPath}});
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    EXPECT_EQ((Strings{"after", "before", "interrupted", "same-batch"}), all("a1"));
    const auto atStart = nextAccountFailure();
    EXPECT_EQ(kErrCreatingDirectoryFailed, atStart.first);
    EXPECT_EQ(u"bad", atStart.second);
    EXPECT_EQ(kErrCreatingDirectoryFailed, m_index->insert(u"bad", "mail", doc("d", "refused")));
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("5", "restarted")));
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    EXPECT_EQ(5u, all("a1").size());
    EXPECT_TRUE(m_index->isWorkerAlive());
}

// An add that fails while the account's directory can be made (here a file stands where
// its index goes, as long as the first try of the batch) is a passing fault: the batch is
// tried again, and the writes queued behind the add, which the host was told are taken,
// are applied, as are the healthy account's in the same batch.
TEST_F(FailingAccountTest, AnAddThatFailsOnceKeepsTheWritesQueuedBehindIt) {
    start({FTAccount{u"a1", m_dir.wideFile("a1")}});
    NOsAbstract::OSMakeDirs(m_dir.wideFile("a3"));
    testsupport::writeFile(m_dir.file("a3/index"), "in the way");
    std::atomic<int> batches{0};
    FTIndex::WorkerHooks hooks;
    hooks.batchTaken = [&](size_t) {
        if (++batches == 2) std::remove(m_dir.file("a3/index").c_str());
    };
    m_hooks->setWorkerHooks(hooks);
    pauseWorker();
    ASSERT_EQ(0, m_index->addAccount(u"a3", m_dir.wideFile("a3")));
    ASSERT_EQ(0, m_index->insert(u"a3", "mail", doc("1", "queued")));
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("2", "beside")));
    resumeWorker();
    ASSERT_TRUE(m_index->waitUntilApplied(20000));
    EXPECT_GE(batches.load(), 2);
    EXPECT_EQ(Strings{"queued"}, all("a3"));
    EXPECT_EQ(Strings{"beside"}, all("a1"));
    ASSERT_EQ(0, m_index->insert(u"a3", "mail", doc("3", "after")));
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    EXPECT_EQ((Strings{"after", "queued"}), all("a3"));
    EXPECT_TRUE(m_index->isWorkerAlive());
    m_hooks->setWorkerHooks(FTIndex::WorkerHooks());
}

// A write is let in only for an account that is registered or has an addAccount queued:
// after a refused add, every write to the account is refused (-212) instead of being
// acknowledged and dropped; writes queued behind an add that is accepted are applied.
TEST_F(FailingAccountTest, WritesAfterARefusedAddAccountAreRefused) {
    e2e::Settings settings;
    settings.taskSize = 1;
    settings.wait = false;
    start({FTAccount{u"a1", m_dir.wideFile("a1")}}, settings);
    pauseWorker();
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("1", "fills-the-queue")));
    ASSERT_EQ(kErrNoWaitIgnored, m_index->addAccount(u"a2", m_dir.wideFile("a2")));
    resumeWorker();
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(kErrNoSuchAccount, m_index->insert(u"a2", "mail", doc(std::to_string(i), "refused"))) << i;
    }
    EXPECT_EQ(kErrNoSuchAccount, m_index->update(u"a2", "mail", FTField("id", "1"), {FTField("data", "x")}));
    EXPECT_EQ(kErrNoSuchAccount, m_index->remove(u"a2", "mail", std::list<FTField>{FTField("id", "1")}));

    pauseWorker();
    ASSERT_EQ(0, m_index->addAccount(u"a2", m_dir.wideFile("a2")));
    resumeWorker();
    ASSERT_TRUE(waitUntil([&] { return m_index->insert(u"a2", "mail", doc("q", "behind-the-add")) == 0; }));
    ASSERT_TRUE(m_index->waitUntilApplied(10000));
    EXPECT_EQ(Strings{"behind-the-add"}, all("a2"));
    EXPECT_EQ(Strings{"fills-the-queue"}, all("a1"));
}

}  // namespace
