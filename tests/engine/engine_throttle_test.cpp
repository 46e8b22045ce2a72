// Throttling pauses belong to the engine whose settings ask for them: a reader of a data
// path set to Throttle=pause never pauses, and the owner's pauses stay its own.
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"
#include "engine/engine_test_util.h"
#include "engine/ft_index.h"
#include "os/file.h"
#include "support/test_support.h"

using testsupport::TempDir;

namespace {

FTDocument doc(const std::string& id) {
    FTDocument document;
    document.fields["id"] = FTField("id", id);
    document.fields["kind"] = FTField("kind", "rec");
    document.fields["subject"] = FTField("subject", "words");
    document.fields["data"] = FTField("data", "text " + id);
    return document;
}

TEST(EngineThrottle, AReaderNeverPausesBesideAThrottledOwner) {
    TempDir dir;
    e2e::Settings settings;
    settings.throttle = "pause";
    e2e::writeConf(dir.path(), settings);
    const std::list<FTAccount> accounts{FTAccount{u"a1", dir.wideFile("a1")}};
    FTIndex owner(accounts);
    ASSERT_EQ(0, owner.init(dir.widePath(), 0));
    ASSERT_EQ(0, owner.insert(u"a1", "mail", doc("1")));
    ASSERT_TRUE(owner.waitUntilApplied(20000));
    // The owner's appends on this thread paused, through its own policy.
    const uint64_t ownerPauses = owner.ioPolicy().sleepCount();
    EXPECT_GT(ownerPauses, 0u);
    EXPECT_FALSE(NOsAbstract::OSGetThrottle()) << "no engine governs this thread between calls";

    FTIndex reader(accounts);
    ASSERT_EQ(0, reader.initReader(dir.widePath()));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::vector<std::string>{"text 1"}, enginetest::allMail(reader, "a1"));
    EXPECT_EQ(0u, reader.ioPolicy().sleepCount());

    // The owner's searches still pause as its settings say; the reader's count is untouched.
    EXPECT_EQ(std::vector<std::string>{"text 1"}, enginetest::allMail(owner, "a1"));
    EXPECT_EQ(0u, reader.ioPolicy().sleepCount());
    reader.unInit();
    owner.unInit();
    // A stopped engine leaves nothing behind for a later one.
    EXPECT_FALSE(owner.ioPolicy().throttle());
}

}  // namespace
