// The task log: file format, appends, region readers and boundary moves, and the
// refusal of damaged or foreign files.
#include "task/ft_data_file.h"

#include <memory>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "task/data_file_fixture.h"

using namespace tasktest;

namespace {

// The log prints this text in parentheses behind some format errors; the damaged-record cases
// splice it into their expected lines, so it has to match the logged bytes exactly.
const std::string kFormatText = "数据文件格式错误";

class FTDataFileTest : public DataFileTest {};

TEST_F(FTDataFileTest, MissingFileIsCreatedWithEmptyHeader) {
    FTDataFile file;
    ASSERT_EQ(file.init(dir()), 0);
    // The header takes 40 bytes and the first record starts right behind it, so in an empty log
    // the end, index, backend and backup offsets all equal 40.
    EXPECT_EQ(fileBytes(), header(0x01000000, 40, 40, 40, 40));
    EXPECT_EQ(file.header().version, 0x01000000);
    FTTaskList tasks;
    tasks.push_back(nullptr);  // getIndexs replaces the list
    EXPECT_EQ(file.getIndexs(tasks), 0);
    EXPECT_TRUE(tasks.empty());
    EXPECT_TRUE(taken(file).empty());
    EXPECT_TRUE(applied(file).empty());
    EXPECT_EQ(file.getBackupSize(), 0);
    EXPECT_FALSE(exists("record_temp.dat"));
    EXPECT_NE(log().find("FTDataFile::init endsize:40,indexseeksize:40,backendseeksize:40,backupseeksize:40"),
              std::string::npos);
    EXPECT_EQ(file.unInit(), 0);
    // Closing twice is reported, not ignored: after the first unInit the object no longer has a
    // file.
    EXPECT_EQ(file.unInit(), kErrDataFileNoHandle);
}

// Boundaries move by whole records and never past the region above; a refused move
// leaves memory and disk as they were.
TEST_F(FTDataFileTest, AppendsAndBoundaryMovesKeepRegionOrder) {
    FTDataFile file;
    ASSERT_EQ(file.init(dir()), 0);
    // Each of these records takes 43 bytes, an 8-byte frame and 35 bytes of content, so three of
    // them move the end from 40 to 40 + 3 * 43 = 169. The other offsets stay, which makes all
    // three queued.
    appendIds(file, {"1", "2", "3"});
    expectOffsets(file, 169, 40, 40, 40);
    std::unique_ptr<FTTask> first(makeInsert(u"a", "1"));
    EXPECT_EQ(fileBytes().substr(40, 43), record(*first));
    // A record starts with its record version as a little-endian integer, followed by the content
    // size.
    EXPECT_EQ(le32At(fileBytes(), 40), 0x01000001);

    // Two records of 43 bytes change from queued to taken: the index offset goes from 40 to 126.
    // The argument is a byte count relative to the current boundary, not a file offset.
    EXPECT_EQ(file.convertIndexToBackend(86), 0);
    expectOffsets(file, 169, 126, 40, 40);
    std::string before = fileBytes();
    // 126 + 100 = 226 lies past the end at 169. The next call would step back to 83, which is a
    // record start, but a negative count is refused even then.
    EXPECT_EQ(file.convertIndexToBackend(100), kErrDataFileFormat);
    EXPECT_EQ(file.convertIndexToBackend(-43), kErrDataFileFormat);
    // 40 + 129 = 169 is still inside the file, yet it passes the index offset at 126. The limit is
    // the next region's boundary and not the file size, otherwise queued records would count as
    // applied.
    EXPECT_EQ(file.convertBackendToBackup(129), kErrDataFileFormat);
    EXPECT_EQ(file.convertBackendToBackup(-1), kErrDataFileFormat);
    EXPECT_EQ(fileBytes(), before);
    expectOffsets(file, 169, 126, 40, 40);
    EXPECT_NE(log().find("FTDataFile::convertIndexToBackend indexSeekSize(226) > fileSize(169)"), std::string::npos);

    // With offsets 169, 126, 83 and 40 the three regions hold one record each: applied from 40 to
    // 83, taken from 83 to 126, queued from 126 to 169.
    EXPECT_EQ(file.convertBackendToBackup(43), 0);
    expectOffsets(file, 169, 126, 83, 40);
    EXPECT_EQ(file.getBackupSize(), 43);
    EXPECT_EQ(applied(file), std::vector<std::string>({"1"}));
    EXPECT_EQ(taken(file), std::vector<std::string>({"2"}));
    EXPECT_EQ(queued(file), std::vector<std::string>({"3"}));

    // A restart sees the same regions.
    ASSERT_EQ(file.unInit(), 0);
    // A new object knows nothing of the earlier moves, so the offsets it reports must have come
    // from the header on disk.
    FTDataFile reopened;
    ASSERT_EQ(reopened.init(dir()), 0);
    expectOffsets(reopened, 169, 126, 83, 40);
    EXPECT_EQ(taken(reopened), std::vector<std::string>({"2"}));

    // Puts the backend offset back from 83 to 40, so the applied record "1" is taken again and is
    // read before "2", in file order.
    EXPECT_EQ(reopened.convertBackupToBackend(), 0);
    expectOffsets(reopened, 169, 126, 40, 40);
    EXPECT_EQ(taken(reopened), std::vector<std::string>({"1", "2"}));
    EXPECT_EQ(reopened.convertBackendToBackup(86), 0);
    // Drops the applied region by raising the backup offset to the backend offset, 126. The end
    // stays at 169, so the queued record "3" is not affected.
    EXPECT_EQ(reopened.resovleBackup(), 0);
    expectOffsets(reopened, 169, 126, 126, 126);
    EXPECT_TRUE(applied(reopened).empty());
    EXPECT_EQ(reopened.getBackupSize(), 0);
}

// getBackends and getBackups add to what the caller already holds.
TEST_F(FTDataFileTest, TakenAndAppliedReadersAppend) {
    FTDataFile file;
    ASSERT_EQ(file.init(dir()), 0);
    appendIds(file, {"1", "2", "3"});
    // All three records become taken, then the first 43 bytes become applied: "1" is applied, "2"
    // and "3" are taken.
    ASSERT_EQ(file.convertIndexToBackend(129), 0);
    ASSERT_EQ(file.convertBackendToBackup(43), 0);
    FTTaskList tasks;
    tasks.push_back(makeInsert(u"a", "x"));
    EXPECT_EQ(file.getBackends(tasks), 0);
    EXPECT_EQ(file.getBackups(tasks), 0);
    // The order follows the calls, not the age of the records: the caller's own task, then the
    // taken ones, then the applied one, although "1" is the oldest in the file.
    EXPECT_EQ(takeIds(tasks), std::vector<std::string>({"x", "2", "3", "1"}));
}

// One append call carries a whole list; batches and pieces do not change the records.
TEST_F(FTDataFileTest, ListAppendWritesStorableTasksInOrder) {
    FTDataFile file;
    TaskLogOptions options;
    // Five storable tasks do not fit one batch of two, so the append has to carry on correctly
    // across batch limits.
    options.maxWriteTaskCount = 2;
    options.blockSize = 0;  // keeps the default
    ASSERT_EQ(file.init(dir(), options), 0);
    EXPECT_EQ(TaskLogOptions().blockSize, file.options().blockSize);
    FTTaskList tasks;
    for (const char* id : {"1", "2", "3", "4", "5"}) tasks.push_back(makeInsert(u"a", id));
    std::unique_ptr<FTTask> skipped = makeInsert(u"a", "skip");
    skipped->setOperation(kOpSkip);  // in-memory code, never stored
    // The move below empties skipped, so a raw pointer is kept for the single append at the end.
    // It is valid only as long as the list owns the task.
    FTTask* borrowedSkip = skipped.get();
    // Second place puts the unstorable task between storable ones, so passing over it must neither
    // lose nor reorder what follows. The null entry at the end must be passed over too.
    tasks.insert(std::next(tasks.begin()), std::move(skipped));
    tasks.push_back(nullptr);
    EXPECT_EQ(file.appendTask(tasks), 0);
    EXPECT_EQ(file.header().endSize, 40 + 5 * 43);
    EXPECT_EQ(queued(file), std::vector<std::string>({"1", "2", "3", "4", "5"}));

    // Inside a list an unstorable task is passed over and the call succeeds; with nothing at all
    // to store, or with such a task on its own, the call fails and the end offset stays at 255.
    FTTaskList none;
    EXPECT_EQ(file.appendTask(none), kErrDataFileOperation);
    EXPECT_EQ(file.appendTask(borrowedSkip), kErrDataFileOperation);
    EXPECT_EQ(file.header().endSize, 40 + 5 * 43);
}

// A record that cannot be read stops the reader with a code; the tasks read before it
// are deleted (the sanitizer build sees a leak otherwise) and the caller's list is untouched.
TEST_F(FTDataFileTest, DamagedRecordsAreRefused) {
    std::unique_ptr<FTTask> good(makeInsert(u"a", "1"));
    // These three have intact frames and readable content. They are refused because their
    // operations need at least one field, which only shows once the content has been parsed.
    std::unique_ptr<FTTask> noFields(FTTask::createTask(kOpDelete));
    noFields->setAccountId(u"a");
    std::unique_ptr<FTTask> noFieldsUpdate(FTTask::createTask(kOpUpdate));
    std::unique_ptr<FTTask> noFieldsRemove(FTTask::createTask(kOpRemoveAccount));
    // The bare content, 35 bytes without the frame, so that each case can put its own magic and
    // size in front.
    std::string content = serialized(*good);
    struct Case {
        std::string name;
        std::string record;
        int code;
        std::string line;
    };
    // The sizes sit close to the limits: 36 is one more than the 35 bytes left in the region, and
    // the short frame has 4 of its 8 bytes. Cases that change the operation drop the first two
    // content bytes and write another code there. The cut content has a size of 30 that matches
    // its 30 bytes, so the frame passes and the failure comes from deserialize, with its own code.
    const Case cases[] = {
        {"newer magic", Bytes().i32(0x01000002).i32(35).raw(content).data(), kErrDataFileFormat,
         "FTDataFile::getTasks magic = 16777218 is error(" + kFormatText + ")"},
        {"zero size", Bytes().i32(0x01000001).i32(0).data(), kErrDataFileFormat,
         "FTDataFile::getTasks recordSize = 0 is error"},
        {"huge size", Bytes().i32(0x01000001).i32(0x7fffffff).raw(content).data(), kErrDataFileFormat,
         "FTDataFile::getTasks recordSize = 2147483647 is error"},
        {"size past region", Bytes().i32(0x01000001).i32(36).raw(content).data(), kErrDataFileFormat,
         "FTDataFile::getTasks recordSize = 36 is error"},
        {"short frame", Bytes().i32(0x01000001).data(), kErrDataFileFormat,
         "FTDataFile::getTasks readRecordHeader want:8, read:4"},
        {"unknown operation", Bytes().i32(0x01000001).i32(35).i16(12).raw(content.substr(2)).data(),
         kErrDataFileFormat, "FTDataFile::getTasks operation = 12 is error(" + kFormatText + ")"},
        {"skip code", Bytes().i32(0x01000001).i32(35).i16(201).raw(content.substr(2)).data(), kErrDataFileFormat,
         "FTDataFile::getTasks operation = 201 is error"},
        {"delete without fields", record(*noFields), kErrDataFileFormat, "FTDataFile::getTasks operation = 21 has no"},
        {"update without fields", record(*noFieldsUpdate), kErrDataFileFormat,
         "FTDataFile::getTasks operation = 61 has no"},
        {"remove account without fields", record(*noFieldsRemove), kErrDataFileFormat,
         "FTDataFile::getTasks operation = 41 has no"},
        {"content cut", Bytes().i32(0x01000001).i32(30).raw(content.substr(0, 30)).data(), kErrDeserializeLimit,
         "getIndex task.deserialize is error and message = task反序列化时传入的最大值太小"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The intact record in front makes the reader build one task before it meets the damage,
        // so there is a partial result to dispose of.
        std::string records = record(*good) + c.record;
        int32_t end = static_cast<int32_t>(40 + records.size());
        writeLog(header(0x01000000, end, 40, 40, 40) + records);
        FTDataFile file;
        // Opening succeeds because init does not look into the records; damage in them surfaces
        // when a region is read.
        ASSERT_EQ(file.init(dir()), 0);
        FTTaskList tasks;
        // The null entry is a marker. A successful getIndexs would replace it, so finding it alone
        // afterwards proves that the failed call left the list as it was.
        tasks.push_back(nullptr);
        EXPECT_EQ(file.getIndexs(tasks), c.code);
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_EQ(tasks.front(), nullptr);
        // The same record in the taken region: the appending reader fails alike.
        ASSERT_EQ(file.convertIndexToBackend(end - 40), 0);
        EXPECT_EQ(file.getBackends(tasks), c.code);
        EXPECT_EQ(tasks.size(), 1u);
        EXPECT_NE(log().find(c.line), std::string::npos);
    }
}

TEST_F(FTDataFileTest, ForeignAndShortFilesAreRefusedAtInit) {
    struct Case {
        std::string name;
        std::string bytes;
        int code;
    };
    // The negative version is 0xFF000000 read as a signed number. 19 bytes is one short of the 20
    // that are accepted further down, and the last case has three integers and three more bytes, 3
    // * 4 + 3 = 15.
    const Case cases[] = {
        {"version 2", header(2, 40, 40, 40, 40), kErrDataFileFormat},
        {"version 0", header(0, 40, 40, 40, 40), kErrDataFileFormat},
        {"negative version", header(-16777216, 40, 40, 40, 40), kErrDataFileFormat},
        {"empty", "", kErrDataFileRead},
        {"3 bytes", header(0x01000000, 40, 40, 40, 40).substr(0, 3), kErrDataFileRead},
        {"19 bytes", header(0x01000000, 40, 40, 40, 40).substr(0, 19), kErrDataFileRead},
        {"version 1, 15 bytes", Bytes().i32(1).i32(16).i32(16).raw("abc").data(), kErrDataFileRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeLog(c.bytes);
        FTDataFile file;
        EXPECT_EQ(file.init(dir()), c.code);
        EXPECT_FALSE(file.isOpen());
        // Refusal must not alter the file. Even an empty file stays empty: only a missing one gets
        // a new header.
        EXPECT_EQ(fileBytes(), c.bytes);
    }
    // A refused file is not held: once it is replaced, init on the same object succeeds.
    FTDataFile file;
    writeLog(header(2, 40, 40, 40, 40));
    EXPECT_EQ(file.init(dir()), kErrDataFileFormat);
    writeLog(header(0x01000000, 40, 40, 40, 40).substr(0, 20));
    EXPECT_EQ(file.init(dir()), 0);
    // An object that is already open refuses a second init; it has to be closed with unInit first.
    EXPECT_EQ(file.init(dir()), kErrDataFileReInit);
}

// The 20-byte header of the current version is enough to open; offsets outside the file
// are reported by the readers instead of sending them past its end.
TEST_F(FTDataFileTest, OffsetsOutsideTheFileAreReportedByReaders) {
    // The end offset claims 500 in a file of 40 bytes. Init accepts that, so every later operation
    // has to compare the offsets with the real size.
    writeLog(header(0x01000000, 500, 40, 40, 40));
    FTDataFile file;
    ASSERT_EQ(file.init(dir()), 0);
    FTTaskList tasks;
    EXPECT_EQ(file.getIndexs(tasks), kErrDataFileFormat);
    // The applied region runs from 40 to 40 and is empty, but the call still fails: one bad offset
    // makes the reader refuse, even when it belongs to another region.
    EXPECT_EQ(file.getBackups(tasks), kErrDataFileFormat);
    std::unique_ptr<FTTask> task(makeInsert(u"a", "1"));
    EXPECT_EQ(file.appendTask(task.get()), kErrDataFileFormat);
    EXPECT_EQ(file.resovleBackup(), kErrDataFileFormat);
    ASSERT_EQ(file.unInit(), 0);

    // Offset 20 exists in the file but lies inside the 40-byte header, so reading from there would
    // take header bytes for a record.
    writeLog(header(0x01000000, 40, 40, 40, 20));
    ASSERT_EQ(file.init(dir()), 0);
    EXPECT_EQ(file.getBackups(tasks), kErrDataFileFormat);
    EXPECT_TRUE(tasks.empty());
}

// An append cut short leaves bytes after endsize: nobody reads them and the next append
// writes over them.
TEST_F(FTDataFileTest, BytesAfterEndSizeAreIgnoredAndOverwritten) {
    {
        // No unInit here: leaving the block destroys the object, which must release the log, or
        // the init further down would find it in use.
        FTDataFile file;
        ASSERT_EQ(file.init(dir()), 0);
        appendIds(file, {"1"});
    }
    // The frame announces 35 bytes of content but only 7 follow. The header is unchanged, so its
    // end offset still says 83 and the 15 extra bytes lie behind it.
    std::string torn = fileBytes() + Bytes().i32(0x01000001).i32(35).raw("garbage").data();
    writeLog(torn);
    FTDataFile file;
    ASSERT_EQ(file.init(dir()), 0);
    EXPECT_EQ(queued(file), std::vector<std::string>({"1"}));
    appendIds(file, {"2"});
    EXPECT_EQ(queued(file), std::vector<std::string>({"1", "2"}));
    std::unique_ptr<FTTask> second(makeInsert(u"a", "2"));
    // The new record starts at 40 + 43 = 83, exactly where the torn bytes began, and ends at 126.
    EXPECT_EQ(fileBytes().substr(83, 43), record(*second));
    EXPECT_EQ(file.header().endSize, 126);
}

// Two engines on one data path would interleave their appends and header writes.
TEST_F(FTDataFileTest, SecondOpenOfTheSameLogFailsAtOnce) {
    FTDataFile first;
    ASSERT_EQ(first.init(dir()), 0);
    appendIds(first, {"1"});
    FTDataFile second;
    EXPECT_EQ(second.init(dir()), kErrDataFileInit);
    EXPECT_NE(log().find("FTDataFile::init data path is in use by another engine"), std::string::npos);
    // A log held by another object has its own message and must not also be reported as a failed
    // open.
    EXPECT_EQ(log().find("open file failed"), std::string::npos);
    ASSERT_EQ(first.unInit(), 0);
    // The failed init leaves the second object usable: once the first lets go, the same object
    // opens the log and reads what the first appended.
    EXPECT_EQ(second.init(dir()), 0);
    EXPECT_EQ(queued(second), std::vector<std::string>({"1"}));
}

TEST_F(FTDataFileTest, OperationsWithoutAnOpenFileReturnNoHandle) {
    FTDataFile file;
    FTTaskList tasks;
    std::unique_ptr<FTTask> task(makeInsert(u"a", "1"));
    EXPECT_EQ(file.appendTask(task.get()), kErrDataFileNoHandle);
    EXPECT_EQ(file.getIndexs(tasks), kErrDataFileNoHandle);
    EXPECT_EQ(file.getBackends(tasks), kErrDataFileNoHandle);
    EXPECT_EQ(file.getBackups(tasks), kErrDataFileNoHandle);
    EXPECT_EQ(file.convertIndexToBackend(0), kErrDataFileNoHandle);
    EXPECT_EQ(file.convertBackendToBackup(0), kErrDataFileNoHandle);
    EXPECT_EQ(file.resovleBackup(), kErrDataFileNoHandle);
    EXPECT_EQ(file.convertBackupToBackend(), kErrDataFileNoHandle);
    // Sizes and error codes share one int here, so a caller has to check the result before using
    // it as a length.
    EXPECT_EQ(file.getBackupSize(), kErrDataFileNoHandle);
    EXPECT_EQ(file.merge(), kErrDataFileNoHandle);
    EXPECT_EQ(file.clearData(), kErrDataFileNoHandle);
    EXPECT_EQ(file.convertVer0001ToCurVer(), kErrDataFileNoHandle);
    EXPECT_EQ(file.unInit(), kErrDataFileNoHandle);
}

TEST_F(FTDataFileTest, MissingDataPathFailsInit) {
    FTDataFile file;
    // Init creates a missing log file but not the directories above it.
    EXPECT_EQ(file.init(m_dir.wideFile("no/such/dir")), kErrDataFileInit);
    EXPECT_FALSE(file.isOpen());
}

}  // namespace
