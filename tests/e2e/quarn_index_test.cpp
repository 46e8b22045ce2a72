// The engine driven only through the public header: start, write, search, accounts,
// re-index, merge, restart and shutdown.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "quarnix.h"
#include "support/test_support.h"

using e2e::w;
using testsupport::TempDir;
using testsupport::waitUntil;
using Strings = std::vector<std::string>;

namespace {

// Drives the engine through its public calls in a fresh directory with two account paths, a1 and
// a2. A write call returns once the write is accepted, not when it can be searched, so a test
// writes, calls waitUntilApplied, then compares the sorted return texts of a search. Refusals are
// checked by their exact codes. Engines that are to use one data path at different times are
// stopped with unInit in between, because the path admits one running engine at a time.
class QuarnIndexE2E : public ::testing::Test {
protected:
    // The settings and schema files must be on disk before an engine is started: init on a
    // directory without them returns -101. The account paths are just named here, not created.
    void SetUp() override {
        e2e::writeConf(m_dir.path());
        m_a1 = m_dir.file("a1");
        m_a2 = m_dir.file("a2");
    }

    std::list<QuarnAccount> twoAccounts() const { return e2e::accounts({{"a1", m_a1}, {"a2", m_a2}}); }

    // The ASSERT macros return from the function they stand in, so this helper has to be void, and
    // a failure ends the helper while the calling test runs on. notify is the id of the thread
    // that gets the engine's messages; tests that expect none leave it 0.
    static void start(QuarnIndex& index, const std::u16string& path, uint32_t notify = 0) {
        ASSERT_EQ(0, index.init(path, notify));
        ASSERT_TRUE(waitUntil([&] { return index.isReady(); }));
        // Ready means writes are let in; the databases may still be opening.
        ASSERT_TRUE(index.waitUntilApplied(10000));
    }

    // Engines are locals of the test bodies, so they are destroyed before this directory object
    // is.
    TempDir m_dir;
    std::string m_a1;
    std::string m_a2;
};

// Records of both tables go through insert, update and remove and are found by words,
// exact keys, ranges and sorting.
TEST_F(QuarnIndexE2E, WritesAndSearchesMailAndContactRecords) {
    QuarnIndex index(twoAccounts());
    start(index, m_dir.widePath());

    ASSERT_EQ(0, index.insert(w("a1"), w("mail"), e2e::mail("1", "hello world", "m1", "20240105")));
    std::list<QuarnDocument> batch = {e2e::mail("2", "other words", "m2", "20240103"),
                                      e2e::mail("3", "hello again", "m3", "20240101")};
    ASSERT_EQ(0, index.insert(w("a1"), w("mail"), batch));
    ASSERT_EQ(0, index.insert(w("a1"), w("contact"), e2e::contact("c1", "Alice Smith", "alice")));
    // The same key as in a1: keys are unique within one account's table, so neither record
    // replaces the other.
    ASSERT_EQ(0, index.insert(w("a2"), w("mail"), e2e::mail("1", "hello", "a2m1")));
    ASSERT_TRUE(index.waitUntilApplied(10000));

    EXPECT_EQ((Strings{"m1", "m2", "m3"}), e2e::allMail(index, "a1"));
    EXPECT_EQ((Strings{"m1", "m3"}), e2e::hits(index, "a1", "mail", e2e::query("subject", "hello")));
    EXPECT_EQ((Strings{"m2"}), e2e::hits(index, "a1", "mail", e2e::query("id", "2")));
    EXPECT_EQ((Strings{"alice"}), e2e::hits(index, "a1", "contact", e2e::query("name", "smith")));
    EXPECT_EQ((Strings{"a2m1"}), e2e::allMail(index, "a2"));

    QuarnQuery ranged = e2e::query("kind", "rec");
    // The dates fall as the ids rise: m1 is 20240105, m2 20240103, m3 20240101. The range 20240102
    // to 20240110 drops m3, and the sort flag false puts the earlier date first, which gives m2,
    // then m1.
    ranged.setRangeField(QuarnQryRngFld(w("date"), w("20240102"), w("20240110")));
    ranged.setSortField(QuarnQrySrtFld(w("date"), false));
    QuarnHits ordered;
    ASSERT_EQ(0, index.search(w("a1"), w("mail"), ranged, ordered));
    ASSERT_EQ(2, ordered.size());
    EXPECT_EQ(u"m2", ordered.getDocReturnData(0));
    EXPECT_EQ(u"m1", ordered.getDocReturnData(1));

    // The fields not named here stay as they were. kind is still rec, so allMail goes on listing
    // the record, while the old subject's words no longer find it.
    ASSERT_EQ(0, index.update(w("a1"), w("mail"), QuarnField(w("id"), w("1")),
                              {QuarnField(w("data"), w("m1-new")), QuarnField(w("subject"), w("changed"))}));
    _QuarnUpdateRecord record;
    record.primaryField = QuarnField(w("cid"), w("c1"));
    record.updateFields = {QuarnField(w("info"), w("alice-new"))};
    ASSERT_EQ(0, index.update(w("a1"), w("contact"), std::list<_QuarnUpdateRecord>{record}));
    ASSERT_EQ(0, index.remove(w("a1"), w("mail"), QuarnField(w("id"), w("2"))));
    ASSERT_EQ(0, index.remove(w("a2"), w("mail"), std::list<QuarnField>{QuarnField(w("id"), w("1"))}));
    ASSERT_TRUE(index.waitUntilApplied(10000));

    EXPECT_EQ((Strings{"m1-new", "m3"}), e2e::allMail(index, "a1"));
    EXPECT_EQ((Strings{"m3"}), e2e::hits(index, "a1", "mail", e2e::query("subject", "hello")));
    EXPECT_EQ((Strings{"m1-new"}), e2e::hits(index, "a1", "mail", e2e::query("subject", "changed")));
    EXPECT_EQ((Strings{"alice-new"}), e2e::hits(index, "a1", "contact", e2e::query("cid", "c1")));
    EXPECT_EQ(Strings{}, e2e::allMail(index, "a2"));

    // Refused before anything is queued.
    EXPECT_EQ(-551, index.insert(w("a1"), w("mail"), e2e::contact("x", "y", "z")));
    EXPECT_EQ(-801, index.insert(w("a1"), w("nosuch"), e2e::mail("9", "s", "d")));
    // A key value holding a space is refused with -211. The other codes here are -551 for fields
    // the table does not have, -801 for an unknown table and -212 for an unknown account.
    EXPECT_EQ(-211, index.remove(w("a1"), w("mail"), QuarnField(w("id"), w("two words"))));
    QuarnHits untouched;
    EXPECT_EQ(-212, index.search(w("nobody"), w("mail"), e2e::query("kind", "rec"), untouched));
    EXPECT_EQ(-212, index.merge(w("nobody")));
    index.unInit();
    EXPECT_FALSE(index.isReady());
}

// count gives what search finds with a top of every record, whatever the query's own top
// and sort, in both term layouts, after removes too; errors leave 0.
TEST_F(QuarnIndexE2E, CountIsTheNumberOfHitsOfAnUnboundedSearch) {
    for (const char* layout : {"char", "ngram"}) {
        SCOPED_TRACE(layout);
        // A directory for each layout, so an index written in one layout is not opened with the
        // other.
        TempDir dir;
        e2e::Settings settings;
        settings.termLayout = layout;
        e2e::writeConf(dir.path(), settings);
        QuarnIndex index(e2e::accounts({{"a1", dir.file("a1")}}));
        start(index, dir.widePath());
        std::list<QuarnDocument> batch;
        for (int i = 0; i < 40; ++i) {
            // Two cycles mix the subjects: 0 is "kernel", 1 "device tree overlay", 3 "kernel
            // overlay", 4 "device tree". The dates run from 20240110 to 20240129 and then repeat,
            // so records i and i + 20 share a date.
            const std::string subject = std::string(i % 3 ? "device tree" : "kernel") + (i % 4 ? " overlay" : "");
            batch.push_back(e2e::mail(std::to_string(i), subject, "m" + std::to_string(i),
                                      "202401" + std::to_string(10 + i % 20)));
        }
        ASSERT_EQ(0, index.insert(w("a1"), w("mail"), batch));
        // Record 4 is "device tree" of 20240114, so it would match both the "tree" query and the
        // date range below. A count that still included removed records would be one too high.
        ASSERT_EQ(0, index.remove(w("a1"), w("mail"), QuarnField(w("id"), w("4"))));
        ASSERT_TRUE(index.waitUntilApplied(10000));

        QuarnQuery ranged = e2e::query("kind", "rec", 3);
        // Days 12 to 20 take i % 20 from 2 to 10, which is 18 of the 40 records, or 17 without the
        // removed one. With a top of 3 the page holds 3 hits while the count must still be 17.
        ranged.setRangeField(QuarnQryRngFld(w("date"), w("20240112"), w("20240120")));
        ranged.setSortField(QuarnQrySrtFld(w("date"), true));
        // No hit list is fixed for this query; it has to give the same number through count and
        // through search.
        QuarnQuerySyntax exclusion(O_AND_NOT, QuarnField(w("subject"), w("overlay")));
        exclusion.addQuarnQuerySyntax(QuarnQuerySyntax(QuarnField(w("subject"), w("kernel"))));
        const QuarnQuery excluded(exclusion);
        // The query is taken by value because its top is raised inside the loop. "ee ov" runs
        // across the gap between two words of "device tree overlay", and "nothing" occurs in no
        // subject.
        for (QuarnQuery query : {e2e::query("subject", "tree", 1), e2e::query("subject", "ee ov"),
                                 e2e::query("subject", "nothing"), ranged, excluded}) {
            int64_t total = -1;
            ASSERT_EQ(0, index.count(w("a1"), w("mail"), query, total));
            // A page and the count in one search: the page is the top of the whole list.
            QuarnHits page;
            int64_t counted = -1;
            ASSERT_EQ(0, index.search(w("a1"), w("mail"), query, page, counted));
            EXPECT_EQ(total, counted);
            // Read before setTop overwrites it: the page above was cut at this value, and the size
            // check below needs it.
            const int top = query.getTop();
            query.setTop(100000);
            QuarnHits whole;
            ASSERT_EQ(0, index.search(w("a1"), w("mail"), query, whole));
            std::vector<std::string> all;
            for (int i = 0; i < whole.size(); ++i) all.push_back(testsupport::u8(whole.getDocReturnData(i)));
            EXPECT_EQ(static_cast<int64_t>(all.size()), total);
            ASSERT_EQ(std::min<size_t>(all.size(), static_cast<size_t>(top)), static_cast<size_t>(page.size()));
            // Records of one date may come in either order.
            const bool sorted = !query.getSortField().fieldName.empty();
            for (int i = 0; i < page.size(); ++i) {
                const std::u16string hit = page.getDocReturnData(i);
                if (sorted) {
                    EXPECT_NE(all.end(), std::find(all.begin(), all.end(), testsupport::u8(hit)));
                } else {
                    // Without a sort field the order must not depend on the top, so the short page
                    // has to match the start of the long list position by position.
                    EXPECT_EQ(w(all[static_cast<size_t>(i)]), hit);
                }
            }
        }
        // Starts at -1 so that the 0 expected after an error is known to have been written by the
        // call.
        int64_t total = -1;
        EXPECT_EQ(-212, index.count(w("nobody"), w("mail"), e2e::query("kind", "rec"), total));
        EXPECT_EQ(0, total);
        EXPECT_EQ(-551, index.count(w("a1"), w("mail"), e2e::query("nosuch", "x"), total));
        EXPECT_EQ(0, total);
        QuarnHits none;
        total = -1;
        EXPECT_EQ(-551, index.search(w("a1"), w("mail"), e2e::query("nosuch", "x"), none, total));
        EXPECT_EQ(0, total);
        index.unInit();
    }
}

// Accounts come and go through tasks; removing one with its index posts the deleted data
// path to the host's thread; re-index empties one account, reIndexSync rebuilds the registry.
TEST_F(QuarnIndexE2E, AccountsReIndexMergeAndRebuild) {
    QuarnIndex index(twoAccounts());
    // The test's own thread is named as the receiver, since waitThreadMessage below reads the
    // messages of the thread that calls it.
    start(index, m_dir.widePath(), QuarnUtil::currentThreadId());
    const std::string a3 = m_dir.file("a3");

    ASSERT_EQ(0, index.addAccount(w("a3"), w(a3)));
    // There is no wait after addAccount: a write for the new account must be accepted straight
    // away, even if the account's task is still queued.
    ASSERT_EQ(0, index.insert(w("a3"), w("mail"), e2e::mail("1", "new account", "a3m1")));
    ASSERT_EQ(0, index.insert(w("a1"), w("mail"), e2e::mail("1", "first", "a1m1")));
    ASSERT_EQ(0, index.insert(w("a2"), w("mail"), e2e::mail("1", "second", "a2m1")));
    ASSERT_TRUE(index.waitUntilApplied(10000));
    EXPECT_EQ((Strings{"a3m1"}), e2e::allMail(index, "a3"));
    EXPECT_EQ(0, index.merge(w("a1")));
    EXPECT_EQ((Strings{"a1m1"}), e2e::allMail(index, "a1"));

    ASSERT_EQ(0, index.removeAccount(w("a3"), w(a3), true));
    QuarnThreadMessage message{};
    // This message is the signal that the deletion is done. The directory checks below rely on it,
    // because removeAccount itself may return earlier.
    ASSERT_TRUE(QuarnUtil::waitThreadMessage(message, 10000));
    EXPECT_EQ(static_cast<uint32_t>(QUARNIX_MSG_INDEX_DELETED), message.message);
    EXPECT_EQ(0u, message.wParam);
    // lParam carries a string that the receiver owns, so it is compared first and then given back
    // through releaseWString.
    auto* path = reinterpret_cast<char16_t*>(message.lParam);
    ASSERT_NE(nullptr, path);
    EXPECT_EQ(w(a3), std::u16string(path));
    QuarnUtil::releaseWString(path);
    EXPECT_FALSE(testsupport::pathExists(a3 + "/index"));
    EXPECT_FALSE(testsupport::pathExists(a3 + "/backup"));
    EXPECT_EQ(Strings{"<error -212>"}, e2e::allMail(index, "a3"));

    ASSERT_EQ(0, index.reIndex(w("a1")));
    ASSERT_TRUE(index.waitUntilApplied(10000));
    EXPECT_EQ(Strings{}, e2e::allMail(index, "a1"));
    EXPECT_EQ((Strings{"a2m1"}), e2e::allMail(index, "a2"));

    const std::string a4 = m_dir.file("a4");
    // Left without a wait, so it may still be queued when the rebuild starts. The last check on
    // a1, made after waitUntilApplied, shows that it is not applied later either.
    ASSERT_EQ(0, index.insert(w("a1"), w("mail"), e2e::mail("2", "dropped by the rebuild", "a1m2")));
    // The list given here replaces the registry: a1 stays but is emptied, a4 is new, and a2
    // becomes unknown. The searches follow without a wait because the call returns when the
    // rebuild is finished.
    EXPECT_EQ(0, index.reIndexSync(e2e::accounts({{"a1", m_a1}, {"a4", a4}})));
    EXPECT_EQ(Strings{"<error -212>"}, e2e::allMail(index, "a2"));
    EXPECT_EQ(Strings{}, e2e::allMail(index, "a4"));
    EXPECT_TRUE(testsupport::pathExists(m_a2 + "/index")) << "accounts left out keep their directories";
    ASSERT_TRUE(index.waitUntilApplied(10000));
    EXPECT_EQ(Strings{}, e2e::allMail(index, "a1"));

    ASSERT_EQ(0, index.insert(w("a4"), w("mail"), e2e::mail("1", "after rebuild", "a4m1")));
    ASSERT_TRUE(index.waitUntilApplied(10000));
    EXPECT_EQ((Strings{"a4m1"}), e2e::allMail(index, "a4"));
    index.unInit();
}

// Applied and still waiting writes survive a restart, each exactly once; the data path may
// end in a separator.
TEST_F(QuarnIndexE2E, RestartKeepsEveryAcceptedWriteOnce) {
    {
        QuarnIndex index(twoAccounts());
        start(index, m_dir.widePath() + u"/");
        ASSERT_EQ(0, index.insert(w("a1"), w("mail"), e2e::mail("1", "applied", "m1")));
        ASSERT_TRUE(index.waitUntilApplied(10000));
        std::list<QuarnDocument> more;
        for (int i = 2; i <= 40; ++i) more.push_back(e2e::mail(std::to_string(i), "later", "m" + std::to_string(i)));
        // The engine is stopped without waiting for these 39 writes, so some may be unapplied and
        // have to be picked up by the next start.
        ASSERT_EQ(0, index.insert(w("a1"), w("mail"), more));
        index.unInit();
    }
    EXPECT_TRUE(testsupport::pathExists(m_dir.file("quarnixLog.log")));
    QuarnIndex index(twoAccounts());
    start(index, m_dir.widePath());
    ASSERT_TRUE(index.waitUntilApplied(10000));
    Strings expected;
    for (int i = 1; i <= 40; ++i) expected.push_back("m" + std::to_string(i));
    // Text order, as hits returns it: m1, m10, m11 and so on before m2. hits keeps duplicates, so
    // a write applied twice would show up as an extra entry.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, e2e::allMail(index, "a1"));
}

// A copy takes over the account list but not the running state, so it is not ready until its own
// init.
TEST_F(QuarnIndexE2E, CopyAndAssignmentGiveNewEnginesThatKnowTheAccounts) {
    QuarnIndex source(twoAccounts());
    start(source, m_dir.widePath());
    ASSERT_EQ(0, source.insert(w("a2"), w("mail"), e2e::mail("1", "kept", "m1")));
    ASSERT_TRUE(source.waitUntilApplied(10000));

    QuarnIndex copy(source);
    EXPECT_FALSE(copy.isReady());
    EXPECT_FALSE(copy.waitUntilApplied(0));

    QuarnIndex target(e2e::accounts({}));
    TempDir other;
    e2e::writeConf(other.path());
    // Runs on another directory because source still holds the first one. It was built without
    // accounts, so finding a2 at the end proves that the assignment brought the list over.
    start(target, other.widePath());
    target = source;  // stops target's engine and replaces it
    EXPECT_FALSE(target.isReady());

    source.unInit();
    start(copy, m_dir.widePath());
    ASSERT_TRUE(copy.waitUntilApplied(10000));
    EXPECT_EQ((Strings{"m1"}), e2e::allMail(copy, "a2"));
    copy.unInit();
    start(target, m_dir.widePath());
    EXPECT_EQ((Strings{"m1"}), e2e::allMail(target, "a2"));
}

TEST_F(QuarnIndexE2E, StartFailuresLeaveNothingRunning) {
    TempDir empty;
    QuarnIndex missing(twoAccounts());
    EXPECT_EQ(-101, missing.init(empty.widePath(), 0));
    EXPECT_FALSE(missing.isReady());
    EXPECT_FALSE(missing.waitUntilApplied(0));

    QuarnIndex first(twoAccounts());
    start(first, m_dir.widePath());
    EXPECT_EQ(-903, first.init(m_dir.widePath(), 0)) << "a second worker would apply every task twice";
    // What a merge of the first engine leaves for a moment; the refused engine must not
    // "repair" it.
    const std::string asideIndex = m_a1 + "/index.old";
    // Made after the first engine has started, so that engine's own start-up handling of index.old
    // does not act on it.
    ASSERT_EQ(0, mkdir(asideIndex.c_str(), 0755));
    QuarnIndex second(twoAccounts());
    EXPECT_EQ(-901, second.init(m_dir.widePath(), 0)) << "the data path is in use";
    // Stopping an engine whose init was refused must also leave the directories alone, so the
    // check comes after this call.
    second.unInit();
    EXPECT_TRUE(testsupport::pathExists(asideIndex)) << "the refused engine touched the first one's directories";
    rmdir(asideIndex.c_str());

    // The failed engine stopped only what it had started: the first one's log stays open.
    const size_t logBefore = testsupport::readFile(m_dir.file("quarnixLog.log")).size();
    ASSERT_EQ(0, first.insert(w("a1"), w("mail"), e2e::mail("1", "still works", "m1")));
    ASSERT_TRUE(first.waitUntilApplied(10000));
    EXPECT_EQ((Strings{"m1"}), e2e::allMail(first, "a1"));
    EXPECT_GT(testsupport::readFile(m_dir.file("quarnixLog.log")).size(), logBefore);
}

// A host's standard output is its own (JSON, tables): an engine whose settings say
// LogConsole=0 writes nothing there over its whole life, the lines logged before its log
// is open included.
TEST_F(QuarnIndexE2E, NothingOnStandardOutputWithoutConsoleLogging) {
    testing::internal::CaptureStdout();
    {
        // The inner scope destroys the engine before the captured text is read, so output from its
        // destructor counts too. The checks use EXPECT because leaving the test early would skip
        // the call that ends the capture.
        QuarnIndex index(twoAccounts());
        start(index, m_dir.widePath());
        EXPECT_EQ(0, index.insert(w("a1"), w("mail"), e2e::mail("1", "quiet", "m1")));
        EXPECT_TRUE(index.waitUntilApplied(10000));
        EXPECT_EQ((Strings{"m1"}), e2e::allMail(index, "a1"));
        EXPECT_EQ((Strings{"<error -212>"}), e2e::allMail(index, "nobody"));
        index.unInit();
    }
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST(QuarnIndexHtml, ConvertsAndKeepsTextWhenNothingResults) {
    std::u16string text = u"previous";
    QuarnIndex::convertHtmlToTxt(u"<p>one</p>", text);
    EXPECT_EQ(u"one", text);
    text = u"previous";
    // A lone line break yields no text, and the output string then keeps what the caller had in
    // it.
    QuarnIndex::convertHtmlToTxt(u"<br>", text);
    EXPECT_EQ(u"previous", text);
}

}  // namespace
