// The NOsAbstract file interface: exceptions, read/write/seek semantics, locks and the
// path operations.
#include "os/file.h"
#include "os/io_policy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>

#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.h"

using namespace NOsAbstract;
using testsupport::readFile;
using testsupport::u16;
using testsupport::writeFile;

namespace {

// Gives each test its own temporary directory. The same file has two spellings: path() is the
// UTF-16 form the tested functions take, native() the narrow form for the support helpers and for
// plain POSIX calls such as symlink.
class FileTest : public ::testing::Test {
protected:
    std::u16string path(const std::string& name) const { return m_dir.wideFile(name); }
    std::string native(const std::string& name) const { return m_dir.file(name); }

    // Opens name for reading and writing, created with the given content.
    FileHandle fileWith(const std::string& name, const std::string& content) {
        // The content is written and its file closed to this test before the shared open, so the
        // handle starts at position 0 and takes no lock.
        writeFile(native(name), content);
        return OSOpenFileW(path(name), true, false, true);
    }

    testsupport::TempDir m_dir;
};

// The size test comes first because the subtraction is unsigned: a text shorter than the tail
// would wrap around to an offset far past its end.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(COSExceptionTest, DescriptionJoinsFieldsInFixedOrder) {
    COSException e("Seek file error!", "file.cpp", "NOsAbstract::OSSeekFile", 42);
    EXPECT_EQ(e.description(), "Exception from file.cpp Line 42 Function NOsAbstract::OSSeekFile() :Seek file error!");
    // The copy is read after the original's fields were joined, so it must carry the line and
    // message itself.
    COSException copy = e;
    EXPECT_EQ(copy.line(), 42);
    EXPECT_EQ(copy.message(), "Seek file error!");
}

TEST_F(FileTest, OpenOfMissingFileThrowsWithErrnoKept) {
    // A try block instead of EXPECT_THROW, since the fields of the exception are examined too.
    try {
        OSOpenFileW(path("missing"), false, false, true);
        FAIL() << "no exception";
    } catch (const COSException& e) {
        // Building and throwing the exception must leave the error of the failed open in place,
        // because callers read it only after the catch.
        EXPECT_EQ(OSGetLastError(), ENOENT);
        // Only the end is compared: the source path and line number at the front depend on the
        // build and on edits to the file that throws.
        EXPECT_TRUE(endsWith(e.description(), "NOsAbstract::OSOpenFileW() :Open file error")) << e.description();
        EXPECT_EQ(e.function(), "NOsAbstract::OSOpenFileW");
        EXPECT_TRUE(endsWith(e.file(), "file.cpp")) << e.file();
        EXPECT_GT(e.line(), 0);
    }
}

// Every throwing operation reports its own message and function, never a crash or a
// quiet success, for inputs the engine can meet.
TEST_F(FileTest, FailuresThrowTheirRowsMessage) {
    writeFile(native("plain"), "x");
    writeFile(native("ro"), "abc");
    // Opened for reading only and shared, so the write and truncate rows below fail for lack of
    // access and not because of a lock.
    FileHandle readOnly = OSOpenFileW(path("ro"), false, false, true);
    // One row names the failing call, the message it must carry and the function it must name,
    // without the namespace that the check adds.
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* message;
        const char* function;
    };
    const Case cases[] = {
        {"create through a regular file", [&] { OSCreateFile2W(path("plain/x")); }, "Create file error",
         "OSCreateFile2W"},
        {"open-or-create on a directory", [&] { OSOpenOrCreateFile2W(m_dir.widePath()); }, "Create file error",
         "OSOpenOrCreateFile2W"},
        {"read-only open of a directory", [&] { OSOpenFileW(m_dir.widePath(), false, false, true); },
         "Open file error", "OSOpenFileW"},
        // Cut at the NUL, the path would name the existing file "plain".
        {"path with a NUL", [&] { OSOpenFileW(path("plain") + std::u16string(1, u'\0') + u"x", false, false, true); },
         "Open file error", "OSOpenFileW"},
        {"size of no handle", [&] { OSGetFileSize(kNoFileHandle); }, "Get file size error!", "OSGetFileSize"},
        {"read of no handle", [&] { char b[4]; OSReadFile(kNoFileHandle, b, 4); }, "Read file error!", "OSReadFile"},
        {"read of a negative count", [&] { char b[4]; OSReadFile(readOnly, b, -1); }, "Read file error!",
         "OSReadFile"},
        {"write to a read-only handle", [&] { OSWriteFile(readOnly, "ab", 2); }, "Write file error!", "OSWriteFile"},
        {"seek before the start", [&] { OSSeekFile(readOnly, -10, kSeekBegin); }, "Seek file error!", "OSSeekFile"},
        {"flush of no handle", [&] { OSFlushFile(kNoFileHandle); }, "Flush file error!", "OSFlushFile"},
        {"truncate of a read-only handle", [&] { OSTruncateFile(readOnly, 0); }, "Truncate file error!",
         "OSTruncateFile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const COSException& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.function(), std::string("NOsAbstract::") + c.function);
            // The value differs by row, so it is only required that a failure leaves some error
            // code behind, also where the call is refused for its arguments.
            EXPECT_NE(OSGetLastError(), 0);
        }
    }
    // The refused write and truncate must not have touched the file.
    EXPECT_EQ(readFile(native("ro")), "abc");
    EXPECT_TRUE(OSCloseFile(readOnly));
}

TEST_F(FileTest, ReadStopsAtEndOfFile) {
    FileHandle f = fileWith("data", "hello");
    char buffer[16] = {};
    // A read of zero bytes answers 0 and consumes nothing: the next read still gets all five.
    EXPECT_EQ(OSReadFile(f, buffer, 0), 0);
    // Sixteen bytes are asked for and five returned. A short read is a normal result, and the one
    // after it answers 0 at the end of the file without throwing.
    EXPECT_EQ(OSReadFile(f, buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(OSReadFile(f, buffer, sizeof buffer), 0);
    EXPECT_EQ(OSGetFileSize(f), 5);
    EXPECT_TRUE(OSCloseFile(f));
}

// The whole file, past the size of one read; false without a throw for what is no
// readable file, and the content left empty then.
TEST_F(FileTest, ReadWholeFileReadsAllOrAnswersFalse) {
    // The file is 10003 bytes long. Its distinct ending shows a read that stopped early or put the
    // last piece in the wrong place.
    std::string large(10000, 'x');
    large += "end";
    writeFile(native("large"), large);
    writeFile(native("empty"), "");
    // Leftover text shows that the call replaces the string and does not append to it, for an
    // empty file as well.
    std::string content = "stale";
    EXPECT_TRUE(OSReadWholeFile(path("large"), content));
    EXPECT_EQ(large, content);
    EXPECT_TRUE(OSReadWholeFile(path("empty"), content));
    EXPECT_EQ("", content);
    ASSERT_TRUE(OSMakeDirs(path("dir")));
    for (const char* name : {"missing", "dir"}) {
        // Refilled for each name, since the first failure has already emptied it.
        content = "stale";
        EXPECT_FALSE(OSReadWholeFile(path(name), content)) << name;
        EXPECT_EQ("", content) << name;
    }
}

TEST_F(FileTest, SeekOriginsAndUnknownOriginsCountFromStart) {
    FileHandle f = fileWith("data", "0123456789");
    // One seek: the origin and offset given, and the digit that must then be read. In this file
    // the digit equals its own position.
    struct Case {
        int origin;
        int64_t offset;
        char expected;
    };
    // Each case starts at position 4.
    const Case cases[] = {
        {kSeekBegin, 2, '2'}, {kSeekCurrent, 2, '6'}, {kSeekEnd, -3, '7'}, {0, 1, '1'}, {7, 3, '3'}, {-1, 0, '0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        // Position 4 keeps the origins apart. Origin 7 with offset 3 must read '3'; counted from
        // the current position it would read '7', and counted from the end it would find nothing
        // to read.
        OSSeekFile(f, 4, kSeekBegin);
        OSSeekFile(f, c.offset, c.origin);
        char got = 0;
        ASSERT_EQ(OSReadFile(f, &got, 1), 1);
        EXPECT_EQ(got, c.expected);
    }
    EXPECT_TRUE(OSCloseFile(f));
}

TEST_F(FileTest, CreateEmptiesOpenOrCreateKeepsAppendGoesToEnd) {
    writeFile(native("a"), "old content");
    FileHandle created = OSCreateFile2W(path("a"));
    // Creating over the 11 bytes already there must leave a file of size 0.
    EXPECT_EQ(OSGetFileSize(created), 0);
    EXPECT_TRUE(OSCloseFile(created));

    writeFile(native("b"), "keep");
    FileHandle kept = OSOpenOrCreateFile2W(path("b"));
    EXPECT_EQ(OSGetFileSize(kept), 4);
    EXPECT_TRUE(OSCloseFile(kept));

    FileHandle fresh = OSOpenOrCreateFile2W(path("new"));
    // The file did not exist before this open, so the written text proves that the handle is
    // writable as well as created.
    EXPECT_EQ(OSWriteFile(fresh, "xyz", 3), 3);
    OSFlushFile(fresh);
    EXPECT_TRUE(OSCloseFile(fresh));
    EXPECT_EQ(readFile(native("new")), "xyz");

    // The third argument asks for appending. Nothing seeks before the write, and still the byte
    // must land after the four that are there.
    FileHandle appending = OSOpenFileW(path("b"), true, true, false);
    OSWriteFile(appending, "!", 1);
    EXPECT_TRUE(OSCloseFile(appending));
    EXPECT_EQ(readFile(native("b")), "keep!");
}

// A library inside a host must not hand its descriptors to the host's children.
TEST_F(FileTest, HandlesAreCloseOnExec) {
    // The list is evaluated from left to right, so the file "a" made by the first call exists when
    // the third opens it. Reordering the entries would make that open throw.
    FileHandle handles[] = {OSCreateFile2W(path("a")), OSOpenOrCreateFile2W(path("b")),
                            OSOpenFileW(path("a"), true, false, false)};
    for (FileHandle h : handles) {
        EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC);
        EXPECT_TRUE(OSCloseFile(h));
    }
    // Closing no handle is answered with false, not with an exception, unlike reads, writes and
    // seeks on it.
    EXPECT_FALSE(OSCloseFile(kNoFileHandle));
}

// An exclusive open keeps other exclusive openers and lock takers out, in this process
// too, until it is closed; shared opens take no lock.
TEST_F(FileTest, ExclusiveOpenRefusesOtherExclusiveHolders) {
    writeFile(native("record"), "r");
    // The last argument is false for an exclusive open and true for a shared one.
    FileHandle exclusive = OSOpenFileW(path("record"), true, false, false);
    // Reading only does not help: it is the exclusive request that is refused, not the access.
    EXPECT_THROW(OSOpenFileW(path("record"), false, false, false), COSException);
    // The shared open succeeds beside the exclusive holder, but its attempt to take the lock must
    // fail. Once the holder closes, the same handle gets the lock and in turn keeps an exclusive
    // open out.
    FileHandle shared = OSOpenFileW(path("record"), false, false, true);
    EXPECT_FALSE(OSTryLockFile(shared));
    EXPECT_TRUE(OSCloseFile(exclusive));
    EXPECT_TRUE(OSTryLockFile(shared));
    EXPECT_THROW(OSOpenFileW(path("record"), true, false, false), COSException);
    EXPECT_TRUE(OSCloseFile(shared));
    // Closing the shared handle is enough to give up the lock it took; there is no separate unlock
    // in this test.
    FileHandle again = OSOpenFileW(path("record"), true, false, false);
    EXPECT_TRUE(OSCloseFile(again));
    EXPECT_FALSE(OSTryLockFile(kNoFileHandle));
}

TEST_F(FileTest, TruncateCutsAndSameFileComparesInodes) {
    FileHandle f = fileWith("data", "0123456789");
    OSTruncateFile(f, 3);
    EXPECT_EQ(OSGetFileSize(f), 3);
    // A second open of the same path gives another descriptor for the same file, so equality
    // cannot rest on the handle values.
    FileHandle other = OSOpenFileW(path("data"), false, false, true);
    FileHandle different = fileWith("other", "z");
    EXPECT_TRUE(OSSameFile(f, other));
    EXPECT_FALSE(OSSameFile(f, different));
    // No handle is the same file as nothing, and asking must not throw.
    EXPECT_FALSE(OSSameFile(f, kNoFileHandle));
    for (FileHandle h : {f, other, different}) OSCloseFile(h);
    EXPECT_EQ(readFile(native("data")), "012");
}

TEST_F(FileTest, ReplaceOverwritesAndKeepsDestinationWhenSourceMissing) {
    writeFile(native("temp"), "new");
    writeFile(native("record"), "old");
    // The destination comes first and the source second in FTUtil's calls, but here the source is
    // first: "temp" takes the place of "record" and its old name is gone.
    EXPECT_TRUE(OSReplaceFile(path("temp"), path("record")));
    EXPECT_EQ(readFile(native("record")), "new");
    EXPECT_FALSE(OSFileExists(path("temp")));

    // The source was moved away by the first call. The failure has to leave the record whole,
    // since a replace that removed the destination beforehand would lose it.
    EXPECT_FALSE(OSReplaceFile(path("temp"), path("record")));
    EXPECT_EQ(readFile(native("record")), "new");
}

TEST_F(FileTest, RenameNoReplaceRefusesExistingDestination) {
    writeFile(native("a"), "A");
    writeFile(native("b"), "B");
    // Both files exist, so the rename must fail with the code for an existing name and leave both
    // contents as they were.
    EXPECT_FALSE(OSRenameNoReplace(path("a"), path("b")));
    EXPECT_EQ(OSGetLastError(), EEXIST);
    EXPECT_EQ(readFile(native("a")), "A");
    EXPECT_EQ(readFile(native("b")), "B");

    EXPECT_TRUE(OSRenameNoReplace(path("a"), path("c")));
    EXPECT_EQ(readFile(native("c")), "A");
    EXPECT_FALSE(OSPathExists(path("a")));

    OSMakeDirs(path("merge"));
    OSMakeDirs(path("index"));
    // An empty directory is the telling case: a plain POSIX rename would silently replace it, so
    // the refusal has to come from the no-replace rule.
    EXPECT_FALSE(OSRenameNoReplace(path("merge"), path("index")));
    EXPECT_TRUE(OSRenameNoReplace(path("merge"), path("index2")));
    EXPECT_TRUE(OSDirectoryExists(path("index2")));
}

TEST_F(FileTest, MakeDirsCreatesEveryLevel) {
    OSMakeDirs(path("a/b/c"));
    EXPECT_TRUE(OSDirectoryExists(path("a/b/c")));
    // The same path again, now with a trailing slash: levels that exist and an empty last part are
    // no obstacle.
    OSMakeDirs(path("a/b/c/"));
    EXPECT_TRUE(OSDirectoryExists(path("a/b/c")));
    writeFile(native("plain"), "x");
    // A regular file stands where a parent directory is needed. It must not be removed to make
    // room.
    OSMakeDirs(path("plain/sub"));
    EXPECT_FALSE(OSDirectoryExists(path("plain/sub")));
    EXPECT_TRUE(OSFileExists(path("plain")));
}

TEST_F(FileTest, ListDirectoryNamesEntriesAndMarksRealDirectories) {
    OSMakeDirs(path("sub"));
    writeFile(native("f"), "x");
    // The link points to a real directory, yet the listing must mark it as no directory. Code that
    // walks a tree by this flag would otherwise follow links out of it.
    ASSERT_EQ(symlink(native("sub").c_str(), native("link").c_str()), 0);
    std::list<DirectoryEntry> entries;
    ASSERT_TRUE(OSListDirectory(m_dir.widePath(), entries));
    // Collected in a set because a directory is read in no promised order.
    std::set<std::pair<std::u16string, bool>> got;
    for (const auto& e : entries) got.insert({e.name, e.isDirectory});
    std::set<std::pair<std::u16string, bool>> expected = {{u"sub", true}, {u"f", false}, {u"link", false}};
    EXPECT_EQ(got, expected);
    // Three entries mean that "." and ".." are left out, and that a trailing slash on the
    // directory changes nothing.
    EXPECT_EQ(OSListDirectory(m_dir.widePath() + u"/").size(), 3u);

    // The list still holds the three entries from before, so a failed call must clear it.
    EXPECT_FALSE(OSListDirectory(path("missing"), entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(OSListDirectory(path("f"), entries));
    EXPECT_TRUE(OSListDirectory(path("missing")).empty());
}

// Removal never follows a link out of the tree it was asked to remove.
TEST_F(FileTest, RemoveDirectoryRemovesTreeButNotLinkTargets) {
    OSMakeDirs(path("outside"));
    writeFile(native("outside/precious"), "p");
    OSMakeDirs(path("tree/a/b"));
    writeFile(native("tree/a/b/f"), "x");
    writeFile(native("tree/g"), "y");
    // The link sits two levels down, so the walk meets it while recursing and not at the top.
    ASSERT_EQ(symlink(native("outside").c_str(), native("tree/a/link").c_str()), 0);

    // Empties the directory but keeps it: the listing that follows is empty, and new directories
    // are made in it afterwards.
    EXPECT_TRUE(OSRemoveDirContents(path("tree")));
    EXPECT_TRUE(OSListDirectory(path("tree")).empty());
    EXPECT_EQ(readFile(native("outside/precious")), "p");

    // Gives the removal below something to remove, so that it is tested on a directory with
    // content.
    OSMakeDirs(path("tree/c"));
    EXPECT_TRUE(OSRemoveDirectory(path("tree")));
    EXPECT_FALSE(OSPathExists(path("tree")));
    // With the tree gone both calls answer false, so a caller can tell a missing directory from
    // one that was removed.
    EXPECT_FALSE(OSRemoveDirectory(path("tree")));
    EXPECT_FALSE(OSRemoveDirContents(path("tree")));
}

TEST_F(FileTest, ExistenceAndSizeQueries) {
    writeFile(native("f"), "12345");
    OSMakeDirs(path("d"));
    // The target does not exist. The link itself counts as an existing path, but it is neither a
    // file nor a directory, because those two questions are about the target.
    ASSERT_EQ(symlink(native("nowhere").c_str(), native("dangling").c_str()), 0);
    struct Case {
        const char* name;
        bool exists, file, directory;
    };
    const Case cases[] = {
        {"f", true, true, false},          {"d", true, false, true},          {"missing", false, false, false},
        {"f/x", false, false, false},      {"dangling", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OSPathExists(path(c.name)), c.exists);
        EXPECT_EQ(OSFileExists(path(c.name)), c.file);
        EXPECT_EQ(OSDirectoryExists(path(c.name)), c.directory);
    }
    // A missing file gives -1, which keeps it apart from an empty one.
    EXPECT_EQ(OSGetPathSize(path("f")), 5);
    EXPECT_EQ(OSGetPathSize(path("missing")), -1);
    EXPECT_TRUE(OSSyncDirectory(m_dir.widePath()));
    EXPECT_FALSE(OSSyncDirectory(path("missing")));
    // A regular file is refused although it exists: the call is for directories only.
    EXPECT_FALSE(OSSyncDirectory(path("f")));
    EXPECT_TRUE(OSRemoveFile(path("f")));
    EXPECT_FALSE(OSRemoveFile(path("f")));
    // Removing a file must not take a directory, not even an empty one like this.
    EXPECT_FALSE(OSRemoveFile(path("d")));
    EXPECT_TRUE(OSDirectoryExists(path("d")));
}

// A data path that does not exist yet is measured on the volume it will be created on.
TEST_F(FileTest, DiskFreeOfMissingPathMeasuresNearestParent) {
    int64_t here = OSGetDiskFreeBytes(m_dir.widePath());
    EXPECT_GT(here, 0);
    writeFile(native("plain"), "x");
    // These differ in how far the nearest existing directory is: three names are missing in the
    // second, and the third passes through a regular file, which cannot hold anything.
    for (const char* name : {"missing", "missing/deeper/still", "plain/below", "missing/"}) {
        SCOPED_TRACE(name);
        EXPECT_GT(OSGetDiskFreeBytes(path(name)), 0);
    }
    // /proc reports no free space at all: a missing path below it gives that 0, not -1.
    EXPECT_EQ(OSGetDiskFreeBytes(u"/proc"), 0);
    EXPECT_EQ(OSGetDiskFreeBytes(u"/proc/quarnix-missing/a/b"), 0);
    // A path with a NUL in it names nothing that can be measured, so this is an error, not the 0
    // of a full volume.
    EXPECT_EQ(OSGetDiskFreeBytes(path("x") + std::u16string(1, u'\0')), -1);
}

// Each read call that returned data and each write call costs one 5 ms sleep while the
// thread's policy throttles, and nothing while it does not, under a policy that does not,
// or with no policy bound.
TEST_F(FileTest, ThrottleSleepsOncePerCallOnlyWhenThePolicyAsks) {
    FileHandle f = fileWith("data", "abc");
    char buffer[8];
    EXPECT_FALSE(OSGetThrottle());
    // No policy is bound yet, so this explicit sleep has nothing to be counted on and must be
    // harmless.
    OSThrottleSleep(5);
    IoPolicy throttled;
    throttled.setThrottle(true);
    IoPolicy quiet;
    {
        IoPolicyScope scope(throttled);
        EXPECT_TRUE(OSGetThrottle());
        // The read that returns 3 bytes costs one sleep, the read at the end of the file none, and
        // the write one: two in all. The write also makes the file "abcde", which the nested scope
        // then reads as 5 bytes.
        EXPECT_EQ(OSReadFile(f, buffer, sizeof buffer), 3);
        EXPECT_EQ(OSReadFile(f, buffer, sizeof buffer), 0);
        OSWriteFile(f, "de", 2);
        {
            // A nested binding governs alone while it lasts.
            IoPolicyScope inner(quiet);
            EXPECT_FALSE(OSGetThrottle());
            OSSeekFile(f, 0, kSeekBegin);
            EXPECT_EQ(OSReadFile(f, buffer, sizeof buffer), 5);
            // The explicit sleep follows the inner policy too, so neither counter moves.
            OSThrottleSleep(5);
        }
        // Leaving the inner scope has to bring the outer policy back, not clear the binding.
        EXPECT_TRUE(OSGetThrottle());
    }
    EXPECT_EQ(throttled.sleepCount(), 2u);
    EXPECT_EQ(quiet.sleepCount(), 0u);

    // Another thread is not governed by this thread's policy.
    IoPolicyScope scope(throttled);
    // The policy is bound to this thread when the other starts, so its write would raise the count
    // if the binding were shared or inherited.
    std::thread other([&] {
        EXPECT_FALSE(OSGetThrottle());
        OSWriteFile(f, "f", 1);
    });
    other.join();
    EXPECT_EQ(throttled.sleepCount(), 2u);
    // Changing the policy while it is bound takes effect at the next call, without a new scope.
    throttled.setThrottle(false);
    OSWriteFile(f, "g", 1);
    EXPECT_EQ(throttled.sleepCount(), 2u);
    EXPECT_TRUE(OSCloseFile(f));
}

}  // namespace
