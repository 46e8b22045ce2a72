// A file replaced in one step: the temporary beside the target is removed unless the
// replacement is committed, and a committed one keeps its handle and lock.
#include "os/replacement_file.h"

#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

using namespace NOsAbstract;
using testsupport::pathExists;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

class ReplacementFileTest : public ::testing::Test {
protected:
    // A failed ASSERT_EQ returns from this helper only, so the calling test records the failure
    // and still goes on to its next step.
    void write(ReplacementFile& file, const std::string& bytes) {
        ASSERT_EQ(OSWriteFile(file.handle(), bytes.data(), static_cast<int64_t>(bytes.size())),
                  static_cast<int64_t>(bytes.size()));
    }

    std::string target() const { return m_dir.file("target"); }
    std::string temp() const { return m_dir.file("target.tmp"); }
    testsupport::TempDir m_dir;
};

TEST_F(ReplacementFileTest, UncommittedReplacementLeavesTargetAndNoTemporary) {
    writeFile(target(), "old");
    // Nobody holds a lock on this leftover, so open() has to take it over instead of refusing it.
    writeFile(temp(), "left over by a crash");
    {
        ReplacementFile file(m_dir.wideFile("target"), m_dir.wideFile("target.tmp"));
        ASSERT_TRUE(file.open());
        write(file, "new");
    }
    EXPECT_EQ(readFile(target()), "old");
    EXPECT_FALSE(pathExists(temp()));
}

TEST_F(ReplacementFileTest, CommitReplacesTargetAndKeepsTheLockedHandle) {
    // At 14 bytes this is longer than the 3 new ones, so overwriting in place without truncating
    // would leave a tail and fail the comparison.
    writeFile(target(), "old and longer");
    FileGuard kept;
    {
        ReplacementFile file(m_dir.wideFile("target"), m_dir.wideFile("target.tmp"));
        ASSERT_TRUE(file.open());
        write(file, "new");
        ASSERT_EQ(file.commit(), ReplacementFile::Outcome::kDone);
        // kept outlives the block, so the handle must stay open after file is destroyed.
        kept.reset(file.release());
    }
    EXPECT_EQ(readFile(target()), "new");
    EXPECT_FALSE(pathExists(temp()));
    // The lock went with the handle to the new target.
    FileGuard other(OSOpenOrCreateFile2W(m_dir.wideFile("target")));
    // other is a second handle in the same process, so the lock has to belong to the handle and
    // not to the process.
    EXPECT_FALSE(OSTryLockFile(other.get()));
    kept.close();
    EXPECT_TRUE(OSTryLockFile(other.get()));
}

TEST_F(ReplacementFileTest, MustNotExistRefusesAnExistingTarget) {
    writeFile(target(), "taken meanwhile");
    {
        ReplacementFile file(m_dir.wideFile("target"), m_dir.wideFile("target.tmp"));
        ASSERT_TRUE(file.open());
        write(file, "new");
        // A refused commit counts as uncommitted: leaving the block must still remove the
        // temporary.
        EXPECT_EQ(file.commit(ReplacementFile::Target::kMustNotExist), ReplacementFile::Outcome::kFailed);
    }
    EXPECT_EQ(readFile(target()), "taken meanwhile");
    EXPECT_FALSE(pathExists(temp()));
}

TEST_F(ReplacementFileTest, TemporaryLockedElsewhereIsLeftAlone) {
    writeFile(temp(), "another writer's");
    FileGuard holder(OSOpenOrCreateFile2W(m_dir.wideFile("target.tmp")));
    ASSERT_TRUE(OSTryLockFile(holder.get()));
    {
        ReplacementFile file(m_dir.wideFile("target"), m_dir.wideFile("target.tmp"));
        EXPECT_FALSE(file.open());
    }
    // Unchanged bytes show that open() neither truncates the file before it has the lock nor
    // deletes it on destruction after failing.
    EXPECT_EQ(readFile(temp()), "another writer's");
}

}  // namespace
