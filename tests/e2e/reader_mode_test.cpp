// Reader mode through the public header: a second engine searches a data path while the
// engine that owns it writes, merges and backs up, and refuses every write itself.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "quarnix.h"
#include "support/test_support.h"

using e2e::w;
using Strings = std::vector<std::string>;

namespace {

std::string dataOf(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "m%04d", i);
    return text;
}

// Inserts are applied in order and each batch as a whole, so every answer a reader may
// give is the first k records for some k.
bool isPrefix(const Strings& hits) {
    for (size_t i = 0; i < hits.size(); ++i) {
        if (hits[i] != dataOf(static_cast<int>(i))) return false;
    }
    return true;
}

class ReaderModeE2E : public ::testing::Test {
protected:
    void SetUp() override {
        e2e::Settings settings;
        // A backup after every batch, so that the reader also meets the backup's copies.
        settings.copyDeltaSizeKiB = 1;
        e2e::writeConf(m_dir.path(), settings);
    }
    std::list<QuarnAccount> accounts() const { return e2e::accounts({{"a1", m_dir.file("a1")}}); }

    testsupport::TempDir m_dir;
};

}  // namespace

// The reader starts first and takes nothing the owner needs; then every search it makes
// while the owner inserts and merges succeeds with a state the owner committed.
TEST_F(ReaderModeE2E, SearchesWhileTheOwnerWritesAndMerges) {
    QuarnIndex reader(accounts());
    ASSERT_EQ(0, reader.initReader(m_dir.widePath()));
    QuarnIndex owner(accounts());
    ASSERT_EQ(0, owner.init(m_dir.widePath(), 0));
    ASSERT_TRUE(owner.waitUntilApplied(10000));
    ASSERT_EQ(0, owner.insert(w("a1"), w("mail"), e2e::mail("0", "first", dataOf(0))));
    ASSERT_TRUE(owner.waitUntilApplied(10000));

    constexpr int kRecords = 300;
    std::atomic<bool> writing{true};
    std::future<int> writer = std::async(std::launch::async, [&] {
        int failures = 0;
        for (int i = 1; i < kRecords; ++i) {
            if (owner.insert(w("a1"), w("mail"), e2e::mail(std::to_string(i), "word", dataOf(i))) != 0) ++failures;
            if (i % 60 == 0 && (!owner.waitUntilApplied(10000) || owner.merge(w("a1")) != 0)) ++failures;
        }
        if (!owner.waitUntilApplied(20000)) ++failures;
        writing = false;
        return failures;
    });
    int searches = 0;
    size_t largest = 0;
    while (writing) {
        const Strings found = e2e::allMail(reader, "a1");
        ASSERT_TRUE(isPrefix(found)) << (found.empty() ? std::string("no hits") : found.front()) << " ... "
                                     << found.size() << " hits";
        ASSERT_FALSE(found.empty());
        largest = std::max(largest, found.size());
        ++searches;
    }
    EXPECT_EQ(0, writer.get());
    EXPECT_EQ(static_cast<size_t>(kRecords), e2e::allMail(reader, "a1").size());
    EXPECT_GT(searches, 1);
    std::printf("%d reader searches beside the owner, up to %zu hits\n", searches, largest);
    owner.unInit();
    reader.unInit();
}

// A reader refuses every write with -1105 and registers accounts only for searching; it
// reads what a stopped owner left, and starts once.
TEST_F(ReaderModeE2E, RefusesWritesAndRegistersAccounts) {
    {
        QuarnIndex owner(accounts());
        ASSERT_EQ(0, owner.init(m_dir.widePath(), 0));
        ASSERT_TRUE(owner.waitUntilApplied(10000));
        ASSERT_EQ(0, owner.insert(w("a1"), w("mail"), e2e::mail("1", "hello", "kept")));
        ASSERT_TRUE(owner.waitUntilApplied(10000));
        owner.unInit();
    }
    QuarnIndex reader(std::list<QuarnAccount>{});
    ASSERT_EQ(0, reader.initReader(m_dir.widePath()));
    EXPECT_EQ(-903, reader.initReader(m_dir.widePath()));
    EXPECT_EQ(-903, reader.init(m_dir.widePath(), 0));
    EXPECT_EQ((Strings{"<error -212>"}), e2e::allMail(reader, "a1"));
    EXPECT_EQ(0, reader.addAccount(w("a1"), w(m_dir.file("a1"))));
    EXPECT_EQ(-213, reader.addAccount(w("a1"), w(m_dir.file("a1"))));
    EXPECT_EQ((Strings{"kept"}), e2e::allMail(reader, "a1"));

    const QuarnField key(w("id"), w("1"));
    std::list<QuarnAccount> none;
    const std::vector<std::pair<const char*, int>> writes = {
        {"insert", reader.insert(w("a1"), w("mail"), e2e::mail("2", "x", "y"))},
        {"insert list", reader.insert(w("a1"), w("mail"), std::list<QuarnDocument>{e2e::mail("2", "x", "y")})},
        {"remove", reader.remove(w("a1"), w("mail"), key)},
        {"update", reader.update(w("a1"), w("mail"), key, std::list<QuarnField>{QuarnField(w("subject"), w("z"))})},
        {"removeAccount", reader.removeAccount(w("a1"), w(m_dir.file("a1")), true)},
        {"reIndex", reader.reIndex(w("a1"))},
        {"reIndexSync", reader.reIndexSync(none)},
        {"merge", reader.merge(w("a1"))},
    };
    for (const auto& write : writes) EXPECT_EQ(-1105, write.second) << write.first;
    EXPECT_FALSE(reader.isReady());
    EXPECT_FALSE(reader.waitUntilApplied(0));
    EXPECT_EQ((Strings{"kept"}), e2e::allMail(reader, "a1"));
    reader.unInit();
}
