// Room for a commit claimed past the ends of the index files, on a volume that fills up
// for real (a size-limited tmpfs): claimed room leaves the files' sizes alone, a little
// of it is kept for the next commits and more is given back, and a volume without it
// refuses the commit before anything is written.
#include "account/commit_space.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/error_codes.h"
#include "os/file.h"
#include "support/test_support.h"

namespace {

constexpr int kVolumeKiB = 8192;

class CommitSpaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_disk.mounted()) {
            GTEST_SKIP() << "mounting a size-limited tmpfs needs root here; the commit space test does not run";
        }
        m_volume = m_disk.path();
        std::filesystem::create_directories(m_volume + "/index");
        for (const char* table : {"postlist.glass", "termlist.glass"}) {
            testsupport::writeFile(m_volume + "/index/" + table, std::string(8192, 't'));
        }
    }

    int64_t freeBytes() const { return NOsAbstract::OSGetDiskFreeBytes(testsupport::u16(m_volume)); }
    int64_t sizeOf(const char* table) const {
        return NOsAbstract::OSGetPathSize(testsupport::u16(m_volume + "/index/" + table));
    }
    int64_t roomPastEnd(const char* table) const {
        NOsAbstract::FileSpace file;
        if (!NOsAbstract::OSGetFileSpace(testsupport::u16(m_volume + "/index/" + table), file)) return -1;
        return file.allocated - file.size;
    }

    testsupport::SizeLimitedVolume m_disk{kVolumeKiB};
    std::string m_volume;
};

}  // namespace

TEST_F(CommitSpaceTest, ClaimsRoomPastTheEndsKeepsALittleAndGivesMoreBack) {
    // Room is kept however little the volume has free.
    CommitSpace space(testsupport::u16(m_volume + "/index"), 0);
    const int64_t before = freeBytes();
    ASSERT_EQ(kOk, space.reserve(100));
    // Twice the assumed growth of 100 tasks for each of the two files that exist.
    const int64_t claimed = 2 * 100 * CommitSpace::kAssumedGrowthPerTask;
    EXPECT_LE(freeBytes(), before - 2 * claimed);
    EXPECT_EQ(8192, sizeOf("postlist.glass"));
    EXPECT_EQ(8192, sizeOf("termlist.glass"));
    space.release();
    EXPECT_EQ(8192, sizeOf("postlist.glass"));
    // So little is kept for the next commit, which claims nothing more.
    const int64_t kept = freeBytes();
    EXPECT_LE(kept, before - 2 * claimed);
    ASSERT_EQ(kOk, space.reserve(100));
    EXPECT_EQ(kept, freeBytes());
    space.release();
    // A file written anew has lost its room: it is claimed again.
    testsupport::writeFile(m_volume + "/index/postlist.glass", std::string(8192, 't'));
    EXPECT_LT(roomPastEnd("postlist.glass"), claimed);
    ASSERT_EQ(kOk, space.reserve(100));
    EXPECT_GE(roomPastEnd("postlist.glass"), claimed);
    EXPECT_GE(roomPastEnd("termlist.glass"), claimed);
    space.release();
    // Left over beyond what is kept: given back, all of it.
    ASSERT_EQ(kOk, space.reserve(1000));
    EXPECT_GT(roomPastEnd("postlist.glass"), CommitSpace::kKeptRoom);
    space.release();
    EXPECT_EQ(before, freeBytes());
    EXPECT_EQ(8192, sizeOf("postlist.glass"));
}

// On a volume short of room everything claimed is given back: the backups and the task
// log's compaction that the next batches wait for need it more.
TEST_F(CommitSpaceTest, KeepsNoRoomWhereTheVolumeIsShortOfIt) {
    const int64_t before = freeBytes();
    CommitSpace space(testsupport::u16(m_volume + "/index"), before + 1);
    ASSERT_EQ(kOk, space.reserve(100));
    EXPECT_GE(roomPastEnd("postlist.glass"), 2 * 100 * CommitSpace::kAssumedGrowthPerTask);
    space.release();
    EXPECT_EQ(before, freeBytes());
    EXPECT_EQ(8192, sizeOf("postlist.glass"));
}

TEST_F(CommitSpaceTest, LearnsTheGrowthAndTakesLessWhereTheVolumeLacksRoom) {
    CommitSpace space(testsupport::u16(m_volume + "/index"));
    // A commit of 10 tasks that grew postlist by 400 KiB, 40 KiB a task.
    ASSERT_EQ(kOk, space.reserve(10));
    testsupport::writeFile(m_volume + "/index/postlist.glass", std::string(8192 + 400 * 1024, 't'));
    space.committed(10);
    space.release();
    ASSERT_EQ(kOk, space.reserve(20));
    // The running mean of the growth moved a quarter of the way, above 10 KiB a task.
    EXPECT_GE(roomPastEnd("postlist.glass"), 2 * 20 * 10 * 1024);
    EXPECT_LT(roomPastEnd("termlist.glass"), 2 * 20 * 10 * 1024);
    space.release();
    // Room for neither twice nor once what so many tasks would grow: the least still fits.
    ASSERT_EQ(kOk, space.reserve(1000));
    EXPECT_GE(roomPastEnd("postlist.glass"), CommitSpace::kLeastReserve);
    EXPECT_GE(roomPastEnd("termlist.glass"), CommitSpace::kLeastReserve);
    space.release();
}

TEST_F(CommitSpaceTest, AFullVolumeRefusesTheCommit) {
    // Fill the volume to the last block.
    {
        NOsAbstract::FileHandle filler = NOsAbstract::OSCreateFile2W(testsupport::u16(m_volume + "/filler"));
        const std::string block(4096, 'f');
        try {
            for (;;) NOsAbstract::OSWriteFile(filler, block.data(), static_cast<int64_t>(block.size()));
        } catch (...) {
        }
        NOsAbstract::OSCloseFile(filler);
    }
    CommitSpace space(testsupport::u16(m_volume + "/index"));
    EXPECT_EQ(kErrDiskFull, space.reserve(1));
    space.release();
    std::filesystem::remove(m_volume + "/filler");
    EXPECT_EQ(kOk, space.reserve(1));
    space.release();
}
