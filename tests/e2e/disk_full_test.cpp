// A volume that fills up for real (a size-limited tmpfs): writes are accepted until the
// disk is full, every accepted one is kept, refusals come back with a code and no call
// hangs; once space is freed the engine goes on by itself, and a restart finds everything.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "e2e/e2e_fixture.h"
#include "quarnix.h"
#include "support/test_support.h"

namespace {

constexpr int kVolumeKiB = 8192;
constexpr size_t kFillerBytes = 3u << 20;

class DiskFullTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_disk.mounted()) {
            GTEST_SKIP() << "mounting a size-limited tmpfs needs root here; the disk-full test does not run";
        }
        m_volume = m_disk.path();
        m_data = m_volume + "/data";
        e2e::Settings settings;
        settings.diskFreeSizeKiB = 1;
        settings.copyDeltaSizeKiB = 64;
        settings.minMergeSizeKiB = 64;
        e2e::writeConf(m_data, settings);
        // Room that is given back once the disk is full.
        testsupport::writeFile(m_volume + "/filler", std::string(kFillerBytes, 'f'));
    }

    std::unique_ptr<QuarnIndex> start() {
        auto index = std::make_unique<QuarnIndex>(e2e::accounts({{"a1", m_data + "/a1"}}));
        EXPECT_EQ(0, index->init(e2e::w(m_data), 0));
        EXPECT_TRUE(testsupport::waitUntil([&] { return index->isReady(); }, std::chrono::seconds(30)));
        return index;
    }

    testsupport::SizeLimitedVolume m_disk{kVolumeKiB};
    std::string m_volume, m_data;
};

}  // namespace

TEST_F(DiskFullTest, AcceptedWritesSurviveAFullDiskAndTheEngineGoesOnOnceSpaceIsFreed) {
    std::unique_ptr<QuarnIndex> index = start();
    std::set<std::string> accepted;
    int refusal = 0;
    const std::string body(1500, 'x');
    for (int i = 0; i < 20000 && refusal == 0; ++i) {
        const std::string id = std::to_string(i);
        const int rc = index->insert(e2e::w("a1"), e2e::w("mail"), e2e::mail(id, "s" + id, "d" + id + body));
        if (rc == 0) {
            accepted.insert("d" + id + body);
        } else {
            refusal = rc;
        }
    }
    ASSERT_NE(0, refusal) << "the volume never filled up";
    ASSERT_FALSE(accepted.empty());
    EXPECT_NE(nullptr, GetErrorMessageEnglish(refusal)) << refusal;

    // Space comes back: the engine applies what it accepted without a restart.
    std::filesystem::remove(m_volume + "/filler");
    ASSERT_TRUE(index->waitUntilApplied(120000));
    std::vector<std::string> found = e2e::allMail(*index, "a1");
    EXPECT_EQ(accepted, std::set<std::string>(found.begin(), found.end()));
    EXPECT_EQ(accepted.size(), found.size());
    ASSERT_EQ(0, index->insert(e2e::w("a1"), e2e::w("mail"), e2e::mail("after", "s", "after")));
    accepted.insert("after");
    ASSERT_TRUE(index->waitUntilApplied(60000));
    index->unInit();
    index.reset();

    index = start();
    ASSERT_TRUE(index->waitUntilApplied(120000));
    found = e2e::allMail(*index, "a1");
    EXPECT_EQ(accepted, std::set<std::string>(found.begin(), found.end()));
    EXPECT_EQ(accepted.size(), found.size());
    index->unInit();
}
