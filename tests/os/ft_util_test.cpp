// FTUtil: whole-file and whole-directory operations, their codes and their log lines.
#include "os/ft_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "os/io_policy.h"
#include "os/log.h"
#include "support/test_support.h"

using namespace NOsAbstract;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Letters step by 7 and shift by one more every 251 bytes, so the text starts "aho" and does not
// line up with the copy's chunks. Bytes 32768 apart always differ, by 4 or 5 letters modulo 26, so
// a repeated or misplaced chunk shows.
std::string pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
size_t countOf(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// Runs each test with its own log file and a bound I/O policy. The log lies in a second directory,
// so it never turns up among the files a test lists, copies or measures in the first.
class FTUtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The path is a member because LogInit gets its address, which so stays valid for the
        // whole test.
        m_logPath = m_logDir.wideFile("test.log");
        LogInit(kLogTrace, false, &m_logPath);
    }
    void TearDown() override {
        // Runs before the members are destroyed, so the log is closed while its directory object
        // still lives.
        LogClose();
    }

    // Three open attempts 1 ms apart, no throttling until a test asks for it.
    IoPolicy m_policy{OpenRetry{3, 1}};
    // Must stay below m_policy: members are built in this order and destroyed in reverse, so the
    // scope never refers to a policy that is gone. It binds the thread that runs the test; a
    // thread started by a test needs a scope of its own.
    IoPolicyScope m_scope{m_policy};

    std::u16string path(const std::string& name) const { return m_dir.wideFile(name); }
    std::string native(const std::string& name) const { return m_dir.file(name); }
    std::string log() const {
        // Lines still buffered would be missing from the file read next. The text returned covers
        // the test from its start, so counts taken from it add up over all calls so far.
        LogFlush();
        return readFile(m_logDir.file("test.log"));
    }
    // Names of files and directories alike, as a set, since the listing order is not fixed.
    std::set<std::string> names(const std::string& directory) const {
        std::set<std::string> out;
        for (const auto& e : OSListDirectory(path(directory))) out.insert(testsupport::u8(e.name));
        return out;
    }

    testsupport::TempDir m_dir;
    testsupport::TempDir m_logDir;
    std::u16string m_logPath;
};

// The destination must end up byte-equal to the source whatever it held before,
// including sizes around the 32768-byte chunk.
TEST_F(FTUtilTest, CopyFileLeavesDestinationEqualToSource) {
    struct Case {
        size_t sourceSize;
        bool destinationExists;
        size_t destinationSize;
    };
    // The sizes are nothing, less than one chunk, exactly one, one byte more, and three chunks and
    // a byte. In the last row the destination is longer than the source, 163840 bytes against
    // 98305, so its tail has to go.
    const Case cases[] = {
        {0, false, 0},      {0, true, 500},         {10, true, 100000}, {32768, false, 0},
        {32769, true, 10},  {3 * 32768 + 1, true, 5 * 32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sourceSize);
        std::string source = pattern(c.sourceSize);
        writeFile(native("src"), source);
        // Clears what the row before left, or a row without a destination would start with one.
        OSRemoveFile(path("dst"));
        if (c.destinationExists) writeFile(native("dst"), std::string(c.destinationSize, 'Z'));
        EXPECT_EQ(FTUtil::copyFile(path("dst"), path("src")), kOk);
        EXPECT_TRUE(OSFileExists(path("dst")));
        EXPECT_EQ(readFile(native("dst")), source);
        EXPECT_EQ(readFile(native("src")), source);
    }
}

// Truncating the destination first would erase a source that is the same file.
TEST_F(FTUtilTest, CopyFileOntoItselfKeepsContent) {
    writeFile(native("f"), "content");
    // The link gives the same file a second name. Comparing the two paths as text would not notice
    // this; the files themselves have to be compared.
    ASSERT_EQ(symlink(native("f").c_str(), native("alias").c_str()), 0);
    EXPECT_EQ(FTUtil::copyFile(path("f"), path("f")), kOk);
    EXPECT_EQ(FTUtil::copyFile(path("alias"), path("f")), kOk);
    EXPECT_EQ(readFile(native("f")), "content");
}

TEST_F(FTUtilTest, CopyFileFailures) {
    writeFile(native("src"), "data");
    writeFile(native("plain"), "x");
    OSMakeDirs(path("dir"));

    EXPECT_EQ(FTUtil::copyFile(path("dst"), path("missing")), kErrCopyingFileFailed);
    // A source that cannot be opened must not leave an empty destination behind.
    EXPECT_FALSE(OSPathExists(path("dst")));
    // Error 2 is ENOENT, logged as a number.
    EXPECT_NE(log().find("io error code:2"), std::string::npos) << log();

    // A directory in place of the source fails with the source's code, not with the one for a
    // destination that cannot be opened.
    EXPECT_EQ(FTUtil::copyFile(path("dst"), path("dir")), kErrCopyingFileFailed);

    // The open of the destination is retried (three times here) and then given up.
    EXPECT_EQ(FTUtil::copyFile(path("plain/dst"), path("src")), kErrDataFileOperation);
    EXPECT_EQ(FTUtil::copyFile(path("dir"), path("src")), kErrDataFileOperation);
    // Two calls with a bad destination at three attempts each make six lines, so the two calls
    // with a bad source must have logged none of them.
    EXPECT_EQ(countOf(log(), "open file failed,filename = "), 6u);
    EXPECT_TRUE(OSDirectoryExists(path("dir")));
}

// Copies move at most 32768 bytes per three sleeps: the chunk pause, one read, one write.
TEST_F(FTUtilTest, CopyFileThrottlesPerChunk) {
    writeFile(native("src"), pattern(2 * 32768 + 1));
    m_policy.setThrottle(true);
    // The difference is taken because the counter belongs to the policy and is never reset here.
    // The file has 65537 bytes, so three chunks, the last of one byte, at three sleeps each give
    // nine. The read that finds the end adds none.
    uint64_t before = m_policy.sleepCount();
    EXPECT_EQ(FTUtil::copyFile(path("dst"), path("src")), kOk);
    EXPECT_EQ(m_policy.sleepCount() - before, 9u);
}

TEST_F(FTUtilTest, RenameFileRefusesExistingDestinationAndKeepsBoth) {
    writeFile(native("src"), "S");
    writeFile(native("dst"), "D");
    EXPECT_EQ(FTUtil::renameFile(path("dst"), path("src")), kErrRenamingFileFailed);
    EXPECT_EQ(readFile(native("src")), "S");
    EXPECT_EQ(readFile(native("dst")), "D");
    // Error 17 is EEXIST: the rename was refused because of the destination, not for another
    // reason.
    EXPECT_NE(log().find("rename failed, return code:-1,last error code:17"), std::string::npos) << log();

    EXPECT_EQ(FTUtil::renameFile(path("new"), path("src")), kOk);
    EXPECT_EQ(readFile(native("new")), "S");
    EXPECT_FALSE(OSPathExists(path("src")));
    // The source was moved by the call before, so this is the failure for a missing source. It has
    // the same code as an existing destination; only the log tells them apart.
    EXPECT_EQ(FTUtil::renameFile(path("other"), path("src")), kErrRenamingFileFailed);

    // The merge directory is put in place of the index directory this way.
    OSMakeDirs(path("merge"));
    writeFile(native("merge/iamglass"), "g");
    EXPECT_EQ(FTUtil::renameFile(path("index"), path("merge")), kOk);
    EXPECT_EQ(readFile(native("index/iamglass")), "g");
}

TEST_F(FTUtilTest, CopyDirectoryFilesCopiesTopLevelFilesOnly) {
    OSMakeDirs(path("index/sub"));
    OSMakeDirs(path("backup"));
    writeFile(native("index/a"), pattern(40000));
    writeFile(native("index/empty"), "");
    writeFile(native("index/sub/deep"), "d");
    // Longer than the 40000 bytes that replace it, so the copy has to shorten it as well.
    writeFile(native("backup/a"), std::string(90000, 'x'));

    EXPECT_EQ(FTUtil::copyDirectoryFiles(path("index"), path("backup")), kOk);
    // The subdirectory is skipped without an error, and neither it nor its file appears in the
    // backup. The empty file does appear.
    EXPECT_EQ(names("backup"), (std::set<std::string>{"a", "empty"}));
    EXPECT_EQ(readFile(native("backup/a")), pattern(40000));
    EXPECT_EQ(readFile(native("backup/empty")), "");
}

// One failing file does not stop the others; the result reports it.
TEST_F(FTUtilTest, CopyDirectoryFilesGoesOnAfterAFailedFile) {
    OSMakeDirs(path("index"));
    OSMakeDirs(path("backup"));
    writeFile(native("index/a"), "A");
    writeFile(native("index/z"), "Z");
    // The link has no target but is listed as a file, so it is tried and its open fails.
    ASSERT_EQ(symlink(native("nowhere").c_str(), native("index/broken").c_str()), 0);
    EXPECT_EQ(FTUtil::copyDirectoryFiles(path("index"), path("backup")), kErrCopyingFileFailed);
    EXPECT_EQ(readFile(native("backup/a")), "A");
    EXPECT_EQ(readFile(native("backup/z")), "Z");
    EXPECT_NE(log().find("FTUtil::copyDirectoryFiles copy file return error"), std::string::npos);
}

TEST_F(FTUtilTest, CopyDirectoryFilesFailures) {
    OSMakeDirs(path("index"));
    writeFile(native("index/a"), "A");
    writeFile(native("plain"), "x");
    struct Case {
        const char* source;
        const char* destination;
        int expected;
    };
    // The directory "backup" is never made. The first three rows still expect the code for a
    // missing source, which shows that the source is looked at first.
    const Case cases[] = {
        {"missing", "backup", kErrFileNotFound},
        {"plain", "backup", kErrFileNotFound},
        {"index/a/below", "backup", kErrFileNotFound},
        // Without this check every file would wait out the open retries.
        {"index", "missing", kErrCopyingFileFailed},
        {"index", "plain", kErrCopyingFileFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.destination);
        EXPECT_EQ(FTUtil::copyDirectoryFiles(path(c.source), path(c.destination)), c.expected);
    }
    // One line for each of the three rows whose source is no directory.
    EXPECT_EQ(countOf(log(), "FTUtil::copyDirectoryFiles dont exist file"), 3u);
    // No attempt at all: the last two rows are refused before any file is opened.
    EXPECT_EQ(countOf(log(), "open file failed"), 0u);
    EXPECT_EQ(readFile(native("plain")), "x");
}

TEST_F(FTUtilTest, SyncDirectoryFiles) {
    // The subdirectory is there to show that it does not make the sync fail.
    OSMakeDirs(path("backup/sub"));
    writeFile(native("backup/a"), "A");
    writeFile(native("plain"), "x");
    EXPECT_EQ(FTUtil::syncDirectoryFiles(path("backup")), kOk);
    EXPECT_EQ(FTUtil::syncDirectoryFiles(path("missing")), kErrFileNotFound);
    EXPECT_EQ(FTUtil::syncDirectoryFiles(path("plain")), kErrFileNotFound);
}

TEST_F(FTUtilTest, GetDirectorySizeRoundsEachFileDownAndRecurses) {
    // The builder fills a new directory, and the result is in whole KiB, each file rounded down by
    // itself.
    struct Case {
        const char* what;
        std::function<void(const std::string&)> build;
        int expectedKiB;
    };
    const Case cases[] = {
        {"1023 bytes", [](const std::string& d) { writeFile(d + "/f", std::string(1023, 'x')); }, 0},
        {"2048 bytes", [](const std::string& d) { writeFile(d + "/f", std::string(2048, 'x')); }, 2},
        {"rounded per file, not in sum",
         [](const std::string& d) {
             writeFile(d + "/a", std::string(1500, 'x'));
             writeFile(d + "/b", std::string(1500, 'x'));
         },
         2},
        {"subdirectories",
         [](const std::string& d) {
             // The files count 2, 1 and 3 KiB, since 3077 bytes round down to 3. The sum of 6
             // needs both levels below the top.
             writeFile(d + "/a", std::string(2048, 'x'));
             mkdir((d + "/s").c_str(), 0777);
             mkdir((d + "/s/t").c_str(), 0777);
             writeFile(d + "/s/b", std::string(1024, 'x'));
             writeFile(d + "/s/t/c", std::string(3 * 1024 + 5, 'x'));
         },
         6},
        {"empty directory", [](const std::string&) {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Hides nothing of the fixture but keeps the rows apart, so the sizes of one do not add to
        // the next.
        testsupport::TempDir dir;
        c.build(dir.path());
        EXPECT_EQ(FTUtil::getDirectorySize(dir.widePath()), c.expectedKiB);
    }
    writeFile(native("plain"), std::string(4096, 'x'));
    // A missing directory and a regular file both measure 0, like an empty directory, so the
    // result cannot be used to test whether something exists.
    EXPECT_EQ(FTUtil::getDirectorySize(path("missing")), 0);
    EXPECT_EQ(FTUtil::getDirectorySize(path("plain")), 0);
}

TEST_F(FTUtilTest, DeleteFileSucceedsWhenNothingIsLeft) {
    writeFile(native("f"), "x");
    writeFile(native("plain"), "x");
    OSMakeDirs(path("dir"));
    struct Case {
        const char* name;
        int expected;
    };
    // The rows build on each other: the first deletes "f", the second finds it gone, and both
    // succeed. What counts is that no file is left under the name, so a path through a regular
    // file is a success too. The directory stays in the way and is an error.
    const Case cases[] = {
        {"f", kOk}, {"f", kOk}, {"never", kOk}, {"plain/below", kOk}, {"dir", kErrDeletingFileFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FTUtil::deleteFile(path(c.name)), c.expected);
    }
    EXPECT_FALSE(OSPathExists(path("f")));
    EXPECT_TRUE(OSDirectoryExists(path("dir")));
}

TEST_F(FTUtilTest, DeleteDirectoryFilesKeepsSubdirectories) {
    OSMakeDirs(path("backup/sub"));
    writeFile(native("backup/a"), "A");
    writeFile(native("backup/b"), "B");
    writeFile(native("backup/sub/c"), "C");
    EXPECT_EQ(FTUtil::deleteDirectoryFiles(path("backup")), kOk);
    EXPECT_EQ(names("backup"), std::set<std::string>{"sub"});
    EXPECT_EQ(names("backup/sub"), std::set<std::string>{"c"});

    writeFile(native("plain"), "x");
    EXPECT_EQ(FTUtil::deleteDirectoryFiles(path("missing")), kErrFileNotFound);
    EXPECT_EQ(FTUtil::deleteDirectoryFiles(path("plain")), kErrFileNotFound);
    // A regular file given as the directory must not be deleted in its place.
    EXPECT_TRUE(OSFileExists(path("plain")));
}

TEST_F(FTUtilTest, DeleteDirRemovesTreeAndRefusesAFileInItsPlace) {
    OSMakeDirs(path("index/a/b"));
    writeFile(native("index/a/b/f"), "x");
    writeFile(native("index/g"), "y");
    EXPECT_EQ(FTUtil::deleteDir(path("index")), kOk);
    EXPECT_FALSE(OSPathExists(path("index")));
    // Deleting again what is already gone succeeds, so a caller may repeat the step.
    EXPECT_EQ(FTUtil::deleteDir(path("index")), kOk);

    // A file where the directory should be is still in the way of recreating it.
    writeFile(native("plain"), "x");
    EXPECT_EQ(FTUtil::deleteDir(path("plain")), kErrDeletingDirectoryFailed);
    EXPECT_TRUE(OSFileExists(path("plain")));
}

TEST_F(FTUtilTest, MakeDirectoriesReportsAPathThatIsNoDirectory) {
    writeFile(native("plain"), "x");
    EXPECT_EQ(FTUtil::makeDirectories(path("acc/index")), kOk);
    EXPECT_TRUE(OSDirectoryExists(path("acc/index")));
    // Existing levels and a trailing slash still count as success, so the call can be made at
    // every start.
    EXPECT_EQ(FTUtil::makeDirectories(path("acc/index/")), kOk);
    EXPECT_EQ(FTUtil::makeDirectories(path("plain/index")), kErrCreatingDirectoryFailed);
    EXPECT_FALSE(OSPathExists(path("plain/index")));
    // The path exists, but as a file: existing is not enough, it has to be a directory.
    EXPECT_EQ(FTUtil::makeDirectories(path("plain")), kErrCreatingDirectoryFailed);
}

TEST_F(FTUtilTest, OpenOrCreateWithRetryLogsEachFailedAttempt) {
    OSMakeDirs(path("dir"));
    // A directory can never be opened as a file for writing, so all three attempts fail. The
    // exceptions of the attempts stay inside; the caller only sees that there is no handle.
    EXPECT_EQ(FTUtil::openOrCreateWithRetry(path("dir")), kNoFileHandle);
    std::string expected = "open file failed,filename = " + native("dir") + ",exception = Exception from ";
    EXPECT_EQ(countOf(log(), expected), 3u) << log();
    // Each line carries the description of the exception that the attempt threw, so the same three
    // attempts are counted by its text.
    EXPECT_EQ(countOf(log(), "Function NOsAbstract::OSOpenOrCreateFile2W() :Create file error"), 3u);

    FileHandle handle = FTUtil::openOrCreateWithRetry(path("fresh"));
    ASSERT_NE(handle, kNoFileHandle);
    EXPECT_TRUE(OSCloseFile(handle));
    EXPECT_TRUE(OSFileExists(path("fresh")));
}

// The retries exist for an obstacle that goes away: the open succeeds once it has.
TEST_F(FTUtilTest, OpenOrCreateWithRetrySucceedsOnceObstacleClears) {
    // With 100000 attempts 1 ms apart the opener goes on for well over a minute, so it cannot give
    // up before the obstacle is removed.
    IoPolicy patient(OpenRetry{100000, 1});
    OSMakeDirs(path("record.dat"));
    // Both are written by the opener and read here. The handle is stored before done is set, so
    // whoever sees done sees the handle too.
    std::atomic<FileHandle> handle{kNoFileHandle};
    std::atomic<bool> done{false};
    std::thread opener([&] {
        // The fixture's policy does not reach this thread. The patient one has to be bound here
        // for its number of attempts to apply.
        IoPolicyScope scope(patient);
        handle = FTUtil::openOrCreateWithRetry(path("record.dat"));
        done = true;
    });
    // The directory is removed only after a failed attempt is in the log. Removed earlier, the
    // first attempt could succeed and no retry would be tested.
    EXPECT_TRUE(testsupport::waitUntil([&] { return log().find("open file failed") != std::string::npos; }));
    EXPECT_EQ(FTUtil::deleteDir(path("record.dat")), kOk);
    EXPECT_TRUE(testsupport::waitUntil([&] { return done.load(); }));
    opener.join();
    ASSERT_NE(handle.load(), kNoFileHandle);
    EXPECT_TRUE(OSCloseFile(handle));
    EXPECT_TRUE(OSFileExists(path("record.dat")));
}

// Paths the engine can be handed by a damaged data directory: codes, never a crash.
TEST_F(FTUtilTest, BadPathsGiveCodes) {
    writeFile(native("plain"), "x");
    // Cut at the NUL this would name the existing file "plain", and a copy from it would succeed,
    // so an expected error shows that the whole path was judged.
    const std::u16string nul = path("plain") + std::u16string(1, u'\0') + u"x";
    struct Case {
        const char* what;
        std::function<int()> call;
        int expected;
    };
    // The side that is bad decides the code of a copy. Deleting an empty path, or a directory
    // below a regular file, succeeds because nothing is there, while listing an empty path is an
    // error.
    const Case cases[] = {
        {"copy from a path with a NUL", [&] { return FTUtil::copyFile(path("d"), nul); }, kErrCopyingFileFailed},
        {"copy to a path with a NUL", [&] { return FTUtil::copyFile(nul, path("plain")); }, kErrDataFileOperation},
        {"rename to a path with a NUL", [&] { return FTUtil::renameFile(nul, path("plain")); },
         kErrRenamingFileFailed},
        {"rename through a regular file", [&] { return FTUtil::renameFile(path("plain/x"), path("plain")); },
         kErrRenamingFileFailed},
        {"delete an empty path", [&] { return FTUtil::deleteFile(u""); }, kOk},
        {"size of an empty path", [&] { return FTUtil::getDirectorySize(u""); }, 0},
        {"list an empty path", [&] { return FTUtil::deleteDirectoryFiles(u""); }, kErrFileNotFound},
        {"delete a directory through a file", [&] { return FTUtil::deleteDir(path("plain/x")); }, kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.expected);
    }
    // No row may have changed the file that several of the bad paths lead through or would name if
    // cut short.
    EXPECT_EQ(readFile(native("plain")), "x");
}

}  // namespace
