// The facade without an engine (its creation failed): every operation answers -29 and
// leaves its arguments alone; copies of such a facade are usable. What the engine throws
// never leaves the facade: it becomes a code.
#include <xapian.h>

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "api/quarn_index_access.h"
#include "e2e/e2e_fixture.h"
#include "engine/ft_index.h"
#include "os/file.h"
#include "quarnix.h"
#include "support/test_support.h"

using e2e::w;

namespace {

TEST(QuarnIndexFacade, MissingEngineAnswersMinus29) {
    QuarnIndex index(e2e::accounts({{"a1", "/nowhere/a1"}}));
    // As when the engine's allocation failed.
    QuarnIndexAccess::replaceEngine(index, nullptr);
    testsupport::TempDir dir;
    e2e::writeConf(dir.path());

    QuarnDocument document = e2e::mail("1", "s", "d");
    QuarnField key(w("id"), w("1"));
    _QuarnUpdateRecord record;
    record.primaryField = key;
    QuarnHits hits;
    hits.getFTHits()->hits.push_back("earlier");

    EXPECT_EQ(kErrNullPointer, index.init(dir.widePath(), 0));
    EXPECT_EQ(kErrNullPointer, index.initReader(dir.widePath()));
    EXPECT_EQ(kErrNullPointer, index.addAccount(w("a2"), w("/nowhere/a2")));
    EXPECT_EQ(kErrNullPointer, index.removeAccount(w("a1"), w("/nowhere/a1"), true));
    EXPECT_EQ(kErrNullPointer, index.reIndex(w("a1")));
    EXPECT_EQ(kErrNullPointer, index.reIndexSync(e2e::accounts({})));
    EXPECT_EQ(kErrNullPointer, index.insert(w("a1"), w("mail"), document));
    EXPECT_EQ(kErrNullPointer, index.insert(w("a1"), w("mail"), std::list<QuarnDocument>{document}));
    EXPECT_EQ(kErrNullPointer, index.remove(w("a1"), w("mail"), key));
    EXPECT_EQ(kErrNullPointer, index.remove(w("a1"), w("mail"), std::list<QuarnField>{key}));
    EXPECT_EQ(kErrNullPointer, index.update(w("a1"), w("mail"), key, std::list<QuarnField>{}));
    EXPECT_EQ(kErrNullPointer, index.update(w("a1"), w("mail"), std::list<_QuarnUpdateRecord>{record}));
    EXPECT_EQ(kErrNullPointer, index.merge(w("a1")));
    EXPECT_EQ(kErrNullPointer, index.search(w("a1"), w("mail"), e2e::query("kind", "rec"), hits));
    index.unInit();
    EXPECT_FALSE(index.isReady());
    EXPECT_FALSE(index.waitUntilApplied(0));
    ASSERT_EQ(1, hits.size());
    EXPECT_EQ(u"earlier", hits.getDocReturnData(0));

    // A copy of an engineless facade gets an engine of its own, with no accounts.
    QuarnIndex copy(index);
    ASSERT_EQ(0, copy.init(dir.widePath(), 0));
    QuarnHits none;
    EXPECT_EQ(-212, copy.search(w("a1"), w("mail"), e2e::query("kind", "rec"), none));
    // Assigned from a working facade, the engineless one gets a working engine too.
    index = copy;
    copy.unInit();
    EXPECT_EQ(0, index.init(dir.widePath(), 0));
    index.unInit();
}

// The cases of everything the engine may throw, and the code each becomes.
struct ThrowCase {
    const char* name;
    std::function<void()> thrower;
    int code;
};
const ThrowCase kThrowCases[] = {
    {"bad_alloc", [] { throw std::bad_alloc(); }, kErrOutOfMemory},
    {"system_error", [] { throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur)); },
     kErrUnknown},
    {"Xapian", [] { throw Xapian::DatabaseCorruptError("torn"); }, kErrXapian},
    {"file layer", [] { throw NOsAbstract::COSException("read", __FILE__, __func__, __LINE__); },
     kErrFileOperationException},
    {"anything else", [] { throw 7; }, kErrUnknown},
};

// A facade whose engine has test hooks (the facade's own engine has none).
void giveHooks(QuarnIndex& index, const std::list<FTAccount>& accounts, std::shared_ptr<EngineTestHooks> hooks) {
    QuarnIndexAccess::replaceEngine(index, new FTIndex(accounts, EngineOptions{std::move(hooks), {}}));
}

// Both ways to start run behind the facade's guard: what throws inside becomes a code, and
// the engine can still be started afterwards.
TEST(QuarnIndexFacade, WhatInitAndInitReaderThrowBecomesACode) {
    testsupport::TempDir dir;
    e2e::writeConf(dir.path());
    const std::list<FTAccount> accounts{FTAccount{u"a1", dir.wideFile("a1")}};
    for (const bool reader : {false, true}) {
        auto hooks = std::make_shared<EngineTestHooks>();
        QuarnIndex index(e2e::accounts({}));
        giveHooks(index, accounts, hooks);
        auto start = [&] { return reader ? index.initReader(dir.widePath()) : index.init(dir.widePath(), 0); };
        for (const ThrowCase& c : kThrowCases) {
            hooks->setStartHook(c.thrower);
            EXPECT_EQ(c.code, start()) << c.name << (reader ? " in initReader" : " in init");
        }
        hooks->setStartHook(nullptr);
        EXPECT_EQ(0, start()) << (reader ? "initReader" : "init");
        index.unInit();
    }
}

// A started facade with one account, a1, and hooks into its engine.
class StartedFacade : public ::testing::Test {
protected:
    void SetUp() override {
        e2e::writeConf(m_dir.path());
        giveHooks(m_index, {FTAccount{u"a1", m_dir.wideFile("a1")}}, m_hooks);
        ASSERT_EQ(0, m_index.init(m_dir.widePath(), 0));
    }
    void TearDown() override { m_index.unInit(); }
    int search(const QuarnQuery& query, QuarnHits& hits) { return m_index.search(w("a1"), w("mail"), query, hits); }

    testsupport::TempDir m_dir;
    std::shared_ptr<EngineTestHooks> m_hooks = std::make_shared<EngineTestHooks>();
    QuarnIndex m_index{e2e::accounts({})};
};

TEST_F(StartedFacade, WhatTheEngineThrowsBecomesACode) {
    for (const ThrowCase& c : kThrowCases) {
        m_hooks->setSearchHook(c.thrower);
        QuarnHits hits;
        EXPECT_EQ(c.code, search(e2e::query("kind", "rec"), hits)) << c.name;
    }
    m_hooks->setSearchHook(nullptr);
    QuarnHits hits;
    EXPECT_EQ(0, search(e2e::query("kind", "rec"), hits));
}

// Query trees are walked recursively inside, so one depth limit holds for all of them.
TEST_F(StartedFacade, QueryTreeDeeperThanTheLimitIsRefused) {
    ASSERT_EQ(0, m_index.insert(w("a1"), w("mail"), e2e::mail("1", "s", "d")));
    ASSERT_TRUE(m_index.waitUntilApplied(10000));
    // A chain whose deepest node holds the condition.
    const auto chain = e2e::chainQuery;
    QuarnHits hits;
    EXPECT_EQ(0, search(chain(kMaxQueryDepth), hits));
    EXPECT_EQ(1, hits.size());
    EXPECT_EQ(kErrQueryFormat, search(chain(kMaxQueryDepth + 1), hits));
    EXPECT_EQ(0, hits.size());
}

}  // namespace
