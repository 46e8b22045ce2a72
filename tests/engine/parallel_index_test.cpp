// The engine with builder threads writes the indexes that it writes with its worker
// alone: the same tasks over two accounts, inserts, updates, rekeys and removes mixed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e/e2e_fixture.h"
#include "engine/engine_test_util.h"
#include "engine/ft_index.h"
#include "support/index_dump.h"
#include "support/test_support.h"

namespace {

// The subject takes the first 7 bytes of the body, not 7 characters; with the texts in runWrites
// the cut falls between characters, as "déjà " is exactly 7 bytes in UTF-8.
FTDocument mail(const std::string& id, const std::string& body) {
    FTDocument document;
    document.fields["id"] = FTField("id", id);
    document.fields["subject"] = FTField("subject", "re: " + body.substr(0, 7));
    document.fields["body"] = FTField("body", body);
    document.fields["kind"] = FTField("kind", "rec");
    // Depends on the key's length alone: "k5" gives 20242 and "k36b" gives 20244.
    document.fields["date"] = FTField("date", "2024" + std::to_string(id.size()));
    document.fields["data"] = FTField("data", id);
    return document;
}

// Runs the same writes on an engine with threads IndexThreads in dir, then stops it.
void runWrites(const testsupport::TempDir& dir, int threads, const std::string& layout) {
    e2e::Settings settings;
    settings.indexThreads = threads;
    settings.termLayout = layout;
    settings.backendTaskSize = 25;
    e2e::writeConf(dir.path(), settings);
    FTIndex index({FTAccount{u"a1", dir.wideFile("a1")}, FTAccount{u"a2", dir.wideFile("a2")}});
    ASSERT_EQ(0, index.init(dir.widePath(), 0));
    const char* const words[] = {"mail about 中文检索 today", "déjà vu x.y@z.org", "(paren) gamma-ray 42",
                                 "日本 weekly report", "alpha beta gamma delta"};
    for (int i = 0; i < 240; ++i) {
        const std::u16string account = i % 3 == 0 ? u"a2" : u"a1";
        // 37 shares no factor with the 3, 5 and 7 used here, so a key comes back under other
        // operations, accounts and texts: k2 is updated in a1 at step 2, rekeyed in a2 at step 39
        // and inserted into a1 at step 76.
        const std::string key = "k" + std::to_string(i % 37);
        const std::string body = std::string(words[i % 5]) + " " + std::to_string(i);
        switch (i % 7) {
            case 2:
                ASSERT_EQ(0, index.update(account, "mail", FTField("id", key), {FTField("body", body)}));
                break;
            case 4:
                // Step 4 turns k4 into k20; at step 74 the old and new key are both k0.
                ASSERT_EQ(0, index.update(account, "mail", FTField("id", key),
                                          {FTField("id", "k" + std::to_string((i * 5) % 37))}));
                break;
            case 5:
                ASSERT_EQ(0, index.remove(account, "mail", FTField("id", key)));
                break;
            default: {
                // The "b" twin is never the target of an update, rekey or remove, so these
                // documents outlast the removes.
                std::list<FTDocument> list{mail(key, body), mail(key + "b", body + " more")};
                ASSERT_EQ(0, index.insert(account, "mail", list));
            }
        }
    }
    // The writes above only queue tasks; stopping before they are applied would leave the dumps to
    // depend on timing.
    ASSERT_TRUE(index.waitUntilApplied(30000));
    index.unInit();
}

}  // namespace

TEST(ParallelIndexTest, BuilderThreadsLeaveTheIndexesOfTheWorkerAlone) {
    for (const char* layout : {"char", "ngram"}) {
        SCOPED_TRACE(layout);
        testsupport::TempDir alone;
        testsupport::TempDir helped;
        runWrites(alone, 1, layout);
        runWrites(helped, 4, layout);
        for (const char* account : {"a1", "a2"}) {
            const std::string expected = testsupport::dumpIndexContent(alone.file(std::string(account) + "/index"));
            // Keeps two nearly empty dumps from passing as equal; the trailing space stops "doc
            // 200" from matching.
            EXPECT_NE(std::string::npos, expected.find("doc 20 "));
            EXPECT_EQ(expected, testsupport::dumpIndexContent(helped.file(std::string(account) + "/index")));
        }
    }
}
