// The task log's whole-file rewrites: compaction, discarding, and conversion of the
// version-1 layout. Each must leave a complete log under record.dat and keep it locked.
#include "task/ft_data_file.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "task/data_file_fixture.h"

using namespace tasktest;

namespace {

// Adds to DataFileTest a log with a known done region and a check that the log is still locked
// after a rewrite.
class FTDataFileMergeTest : public DataFileTest {
protected:
    // Four tasks: 1 and 2 backed up (done region 40..126), 3 applied, 4 queued.
    static TaskLogOptions limits(int minMergeSize, int blockSize = TaskLogOptions().blockSize) {
        TaskLogOptions options;
        options.minMergeSize = minMergeSize;
        options.blockSize = blockSize;
        return options;
    }
    // Leaves a log with tasks in the done, applied and queued regions and none in the taken one.
    // The byte counts rely on one-character ids, whose records take 43 bytes: four of them after
    // the 40-byte header end at 212.
    void prepareDoneRegion(FTDataFile& file, const TaskLogOptions& options = TaskLogOptions()) {
        ASSERT_EQ(file.init(dir(), options), 0);
        appendIds(file, {"1", "2", "3", "4"});
        // 129 bytes are three records, so the queued region now starts at 169. The 86 bytes of the
        // next call are two records, which makes the applied region 40..126 until it is resolved
        // to done.
        ASSERT_EQ(file.convertIndexToBackend(129), 0);
        ASSERT_EQ(file.convertBackendToBackup(86), 0);
        ASSERT_EQ(file.resovleBackup(), 0);
        // Moves task 3 to applied after the resolve, so it stays out of the done region. The taken
        // region is left empty, with both of its ends at 169.
        ASSERT_EQ(file.convertBackendToBackup(43), 0);
        expectOffsets(file, 212, 169, 169, 126);
    }
    // Opens the same directory through a second object. The lock has to hold even within one
    // process, and a rewrite that puts a new file under record.dat must carry it over to that
    // file.
    void expectStillLocked() {
        FTDataFile other;
        EXPECT_EQ(other.init(dir()), kErrDataFileInit);
    }
};

TEST_F(FTDataFileMergeTest, MergeRunsFromTheThresholdOn) {
    FTDataFile file;
    // The done region is 86 bytes, one short of this threshold.
    prepareDoneRegion(file, limits(87));
    std::string before = fileBytes();
    EXPECT_EQ(file.merge(), kErrMergeThresholdNotMet);
    EXPECT_EQ(fileBytes(), before);
    EXPECT_FALSE(exists("record_temp.dat"));

    // The same log opened with the threshold at its done region's size.
    ASSERT_EQ(file.unInit(), 0);
    // Now the done region just meets the threshold, and it also equals the live part (212-126 =
    // 86), so both conditions for compacting are tested at their limit. The block size of 10 is
    // smaller than a record.
    ASSERT_EQ(file.init(dir(), limits(86, 10)), 0);
    EXPECT_EQ(file.merge(), 0);
    // Dropping 86 bytes shifts each offset down by 86: 212 to 126, 169 to 83 and 126 to 40.
    expectOffsets(file, 126, 83, 83, 40);
    // The live bytes must be copied unchanged: what began at 126 now follows the 40-byte header.
    EXPECT_EQ(fileBytes().substr(40), before.substr(126));
    EXPECT_EQ(fileBytes().size(), 126u);
    EXPECT_FALSE(exists("record_temp.dat"));
    EXPECT_EQ(applied(file), std::vector<std::string>({"3"}));
    EXPECT_EQ(queued(file), std::vector<std::string>({"4"}));
    expectStillLocked();

    // The log goes on from the compacted file, and a restart reads the same.
    appendIds(file, {"5"});
    ASSERT_EQ(file.unInit(), 0);
    FTDataFile reopened;
    ASSERT_EQ(reopened.init(dir()), 0);
    // One more 43-byte record moves the end from 126 to 169; the other offsets stay.
    expectOffsets(reopened, 169, 83, 83, 40);
    EXPECT_EQ(applied(reopened), std::vector<std::string>({"3"}));
    EXPECT_EQ(queued(reopened), std::vector<std::string>({"4", "5"}));
}

// Compacting copies the live part, so it waits until the dead part is at least as large:
// the total copied then stays below what was ever appended.
TEST_F(FTDataFileMergeTest, MergeWaitsUntilTheDeadPartOutweighsTheLive) {
    FTDataFile file;
    // A minimum of 0 takes the size threshold out of play, so just the comparison of dead and live
    // bytes can refuse.
    ASSERT_EQ(file.init(dir(), limits(0)), 0);
    appendIds(file, {"1", "2", "3"});
    ASSERT_EQ(file.convertIndexToBackend(43), 0);
    ASSERT_EQ(file.convertBackendToBackup(43), 0);
    ASSERT_EQ(file.resovleBackup(), 0);
    // The done region is 43 bytes (40..83) and the live part 86 (83..169), so the merge has to
    // wait.
    expectOffsets(file, 169, 83, 83, 83);
    const std::string before = fileBytes();
    EXPECT_EQ(file.merge(), kErrMergeThresholdNotMet);
    EXPECT_EQ(fileBytes(), before);

    // Finishing a second record turns the ratio round: 86 dead bytes against 43 live ones. The
    // merge then leaves 40 + 43 = 83 bytes.
    ASSERT_EQ(file.convertIndexToBackend(43), 0);
    ASSERT_EQ(file.convertBackendToBackup(43), 0);
    ASSERT_EQ(file.resovleBackup(), 0);
    EXPECT_EQ(file.merge(), 0);
    expectOffsets(file, 83, 40, 40, 40);
    EXPECT_EQ(queued(file), std::vector<std::string>({"3"}));
}

TEST_F(FTDataFileMergeTest, MergeRefusesADamagedOrOldFile) {
    // The applied offset 90 lies beyond the end offset 40. init accepts this header, so merge has
    // to find the contradiction itself and leave the file untouched.
    writeLog(header(0x01000000, 40, 40, 40, 90));
    FTDataFile file;
    ASSERT_EQ(file.init(dir(), limits(0)), 0);
    std::string before = fileBytes();
    EXPECT_EQ(file.merge(), kErrDataFileFormat);
    EXPECT_EQ(fileBytes(), before);
    ASSERT_EQ(file.unInit(), 0);

    // An empty version-1 log: its three offsets all point just past the 16-byte header.
    writeLog(Bytes().i32(1).i32(16).i32(16).i32(16).data());
    ASSERT_EQ(file.init(dir()), 0);
    EXPECT_EQ(file.merge(), kErrDataFileFormat);
    EXPECT_NE(log().find("FTDataFile::merge version(1) is error"), std::string::npos);
}

TEST_F(FTDataFileMergeTest, ClearDataLeavesAnEmptyLockedLog) {
    FTDataFile file;
    prepareDoneRegion(file);
    EXPECT_EQ(file.clearData(), 0);
    // The file must be a bare header again, with the end and the three region offsets at 40.
    EXPECT_EQ(fileBytes(), header(0x01000000, 40, 40, 40, 40));
    expectOffsets(file, 40, 40, 40, 40);
    EXPECT_TRUE(queued(file).empty());
    EXPECT_TRUE(taken(file).empty());
    EXPECT_TRUE(applied(file).empty());
    EXPECT_FALSE(exists("record_temp.dat"));
    expectStillLocked();
    appendIds(file, {"9"});
    EXPECT_EQ(queued(file), std::vector<std::string>({"9"}));

    // An old-layout file is discarded the same way.
    ASSERT_EQ(file.unInit(), 0);
    // The handle is closed at this point, so the test can replace the file's content before
    // opening it again.
    writeLog(Bytes().i32(1).i32(16).i32(16).i32(16).data());
    ASSERT_EQ(file.init(dir()), 0);
    EXPECT_EQ(file.clearData(), 0);
    EXPECT_EQ(fileBytes(), header(0x01000000, 40, 40, 40, 40));
    EXPECT_EQ(file.header().version, 0x01000000);
}

// Builds a task that carries a data path. The operation must be one for which createTask returns
// an FTDataPathTask, because the cast below is unchecked; the callers pass kOpRemoveAccount.
std::unique_ptr<FTTask> accountTask(int16_t op, const std::string& account, std::initializer_list<FTField> fields,
                                    int32_t version, const std::u16string& dataPath) {
    std::unique_ptr<FTTask> task(FTTask::createTask(op));
    task->setAccountId(testsupport::u16(account));
    for (const FTField& f : fields) task->addField(f);
    task->setRecordVersion(version);
    static_cast<FTDataPathTask*>(task.get())->setDataPath(dataPath);
    return task;
}

// All three live regions keep their tasks and order; the done region is dropped; every
// record keeps its version's form, and current-version remove-account tasks lose their
// data path.
TEST_F(FTDataFileMergeTest, VersionOneFileIsConvertedRegionByRegion) {
    std::unique_ptr<FTTask> done(makeInsert(u"a", "done"));
    std::unique_ptr<FTTask> applied1(makeInsert(u"a", "a1"));
    auto removeCurrent = accountTask(kOpRemoveAccount, "rm", {FTField("delIndex", "Y")}, kRecordVersionCurrent,
                                     u"/data/rm");
    // A legacy-version record placed between current ones shows that conversion goes by the
    // version of the single record, not by that of the file.
    std::unique_ptr<FTTask> takenLegacy(FTTask::createTask(kOpDelete));
    takenLegacy->setAccountId(u"old");
    takenLegacy->setTableName("mail");
    takenLegacy->addField(FTField("id", "t1"));
    takenLegacy->setRecordVersion(kRecordVersionLegacy);
    std::unique_ptr<FTTask> taken2(makeInsert(u"a", "t2"));
    std::unique_ptr<FTTask> queued1(makeInsert(u"a", "q1"));
    // The typed version gets its path as an ordinary field and an empty data path; the read at the
    // end of the test expects the path back through getDataPath.
    auto removeTyped = accountTask(kOpRemoveAccount, "rt", {FTField("delIndex", "N"), FTField("p", "/data/rt")},
                                   kRecordVersionTyped, u"");

    std::string doneRegion = record(*done);
    std::string appliedRegion = record(*applied1) + record(*removeCurrent);
    std::string takenRegion = record(*takenLegacy) + record(*taken2);
    std::string queuedRegion = record(*queued1) + record(*removeTyped);
    // Offsets in the old layout count from the start of the file, so the first region begins at
    // 16. The sums follow the order of the regions: done, applied, taken, queued.
    int32_t backup = static_cast<int32_t>(16 + doneRegion.size());
    int32_t backend = static_cast<int32_t>(backup + appliedRegion.size());
    int32_t index = static_cast<int32_t>(backend + takenRegion.size());
    writeLog(Bytes().i32(1).i32(index).i32(backend).i32(backup).data() + doneRegion + appliedRegion + takenRegion +
             queuedRegion);
    // A leftover working file must not stop the conversion or end up in its result; the log line
    // checked below shows that it was deleted.
    testsupport::writeFile(m_dir.file("recordconvert.dat"), "left by an earlier attempt");

    FTDataFile file;
    ASSERT_EQ(file.init(dir()), 0);
    EXPECT_EQ(file.header().version, 1);
    // Until converted, the old layout is refused by everything that reads or moves it.
    FTTaskList tasks;
    EXPECT_EQ(file.getIndexs(tasks), kErrDataFileFormat);
    EXPECT_EQ(file.getBackends(tasks), kErrDataFileFormat);
    EXPECT_EQ(file.convertIndexToBackend(0), kErrDataFileFormat);
    EXPECT_EQ(file.getBackupSize(), kErrDataFileFormat);
    EXPECT_EQ(file.appendTask(queued1.get()), kErrDataFileFormat);
    EXPECT_NE(log().find("FTDataFile::getIndexs version(1) is error"), std::string::npos);

    ASSERT_EQ(file.convertVer0001ToCurVer(), 0);
    EXPECT_NE(log().find("FTDataFile::convertVer0001ToCurVer delete recordconvert file"), std::string::npos);
    EXPECT_FALSE(exists("recordconvert.dat"));

    // Builds the expected applied region: the current-version remove-account record is the one
    // whose bytes change, so the applied region may shrink and the later offsets are computed anew
    // from 40.
    static_cast<FTDataPathTask*>(removeCurrent.get())->setDataPath(u"");
    std::string newApplied = record(*applied1) + record(*removeCurrent);
    int32_t newBackend = static_cast<int32_t>(40 + newApplied.size());
    int32_t newIndex = static_cast<int32_t>(newBackend + takenRegion.size());
    int32_t newEnd = static_cast<int32_t>(newIndex + queuedRegion.size());
    // Compares the whole file. The done region is gone, so the applied offset is 40, while the
    // taken and queued bytes are the same as before.
    EXPECT_EQ(fileBytes(), header(0x01000000, newEnd, newIndex, newBackend, 40) + newApplied + takenRegion +
                               queuedRegion);
    expectOffsets(file, newEnd, newIndex, newBackend, 40);
    EXPECT_EQ(file.header().version, 0x01000000);
    // takeIds returns the value of a task's first field, which for the remove-account task is the
    // "Y" of delIndex.
    EXPECT_EQ(applied(file), std::vector<std::string>({"a1", "Y"}));
    EXPECT_EQ(taken(file), std::vector<std::string>({"t1", "t2"}));
    FTTaskList queuedTasks;
    ASSERT_EQ(file.getIndexs(queuedTasks), 0);
    ASSERT_EQ(queuedTasks.size(), 2u);
    EXPECT_EQ(static_cast<FTDataPathTask*>(queuedTasks.back().get())->getDataPath(), u"/data/rt");
    queuedTasks.clear();
    expectStillLocked();

    // Converting a current file changes nothing.
    std::string converted = fileBytes();
    EXPECT_EQ(file.convertVer0001ToCurVer(), 0);
    EXPECT_EQ(fileBytes(), converted);
}

TEST_F(FTDataFileMergeTest, ConversionRefusesUnknownVersionsAndDamagedRecords) {
    // init lets this version through, so the refusal has to come from the conversion.
    writeLog(header(0x01000005, 40, 40, 40, 40));
    FTDataFile file;
    ASSERT_EQ(file.init(dir()), 0);
    EXPECT_EQ(file.convertVer0001ToCurVer(), kErrDataFileFormat);
    EXPECT_NE(log().find("FTDataFile::convertVer0001ToCurVer unknow version"), std::string::npos);
    ASSERT_EQ(file.unInit(), 0);

    // A damaged record in the queued region: the old file stays as it was.
    std::unique_ptr<FTTask> task(makeInsert(u"a", "1"));
    // The extra frame claims record version 77 and one content byte, but the file ends right after
    // it. With all offsets at 16, it lies in the queued region behind a good record.
    std::string old = Bytes().i32(1).i32(16).i32(16).i32(16).data() + record(*task) + Bytes().i32(77).i32(1).data();
    writeLog(old);
    ASSERT_EQ(file.init(dir()), 0);
    EXPECT_EQ(file.convertVer0001ToCurVer(), kErrDataFileFormat);
    EXPECT_EQ(fileBytes(), old);
    // The object must keep describing the old file too, as the failed conversion replaced nothing.
    EXPECT_EQ(file.header().version, 1);
    EXPECT_FALSE(exists("recordconvert.dat"));
}

// Counts the entries in /proc/self/fd. The descriptor that the iteration itself holds is included
// in each count, so it cancels out when two counts are compared.
size_t openDescriptors() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Every rewrite swaps descriptors; a failure path that forgets one leaks a descriptor (and
// a lock) into the host.
TEST_F(FTDataFileMergeTest, RewritesAndFailuresLeaveNoDescriptorOpen) {
    // The count is taken before the inner scope and again after it, so descriptors released by the
    // destructors of both log objects are covered as well.
    size_t before = openDescriptors();
    {
        FTDataFile file;
        prepareDoneRegion(file, limits(1));
        EXPECT_EQ(file.merge(), 0);
        EXPECT_EQ(file.clearData(), 0);
        ASSERT_EQ(file.unInit(), 0);
        writeLog(Bytes().i32(1).i32(16).i32(16).i32(16).data());
        ASSERT_EQ(file.init(dir()), 0);
        EXPECT_EQ(file.convertVer0001ToCurVer(), 0);
        FTDataFile second;
        // Fails while the first object holds the lock; whatever the second one opened for the
        // attempt must be closed again.
        EXPECT_EQ(second.init(dir()), kErrDataFileInit);
        ASSERT_EQ(file.unInit(), 0);
        writeLog(header(2, 40, 40, 40, 40));
        // Version 2 is refused by init itself, unlike the unknown version in the conversion test.
        // The same object is then opened again, so a failed init must leave it reusable.
        EXPECT_EQ(file.init(dir()), kErrDataFileFormat);
        writeLog(Bytes().i32(1).i32(16).i32(16).i32(16).data() + Bytes().i32(77).i32(1).data());
        ASSERT_EQ(file.init(dir()), 0);
        EXPECT_EQ(file.convertVer0001ToCurVer(), kErrDataFileFormat);
        ASSERT_EQ(file.unInit(), 0);
    }
    EXPECT_EQ(openDescriptors(), before);
}

// Callers' threads append while the worker moves boundaries and compacts: with every
// operation under the lock, each task ends up exactly once, in each thread's order.
TEST_F(FTDataFileMergeTest, ConcurrentAppendsAndCompactionsLoseNothing) {
    FTDataFile file;
    // Low limits make compactions happen often while the writers are still running.
    ASSERT_EQ(file.init(dir(), limits(200, 50)), 0);
    const int kThreads = 4;
    const int kPerThread = 60;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // The id carries the thread and its counter: 2005 is the sixth task of thread 2.
                // This works as long as a thread appends fewer than 1000 tasks.
                std::unique_ptr<FTTask> task(makeInsert(u"a", std::to_string(t * 1000 + i)));
                EXPECT_EQ(file.appendTask(task.get()), 0);
            }
            // Counted down after the thread's last append, so once the loop below sees 0, the log
            // holds everything the writers added.
            --running;
        });
    }
    std::vector<std::string> moved;
    int merges = 0;
    // One round of the worker: queued to taken, taken to applied, applied to done, then
    // compaction. An ASSERT in here leaves just the lambda, not the test.
    auto workerPass = [&] {
        FTTaskList queuedTasks;
        ASSERT_EQ(file.getIndexs(queuedTasks), 0);
        int bytes = 0;
        for (const auto& task : queuedTasks) bytes += task->getRecordSize();
        queuedTasks.clear();
        // Moves exactly the bytes that were read. Tasks appended since getIndexs lie behind them
        // and stay queued for the next pass.
        ASSERT_EQ(file.convertIndexToBackend(bytes), 0);
        FTTaskList takenTasks;
        ASSERT_EQ(file.getBackends(takenTasks), 0);
        bytes = 0;
        // The sizes are added up before takeIds, which empties the list.
        for (const auto& task : takenTasks) bytes += task->getRecordSize();
        for (const std::string& id : takeIds(takenTasks)) moved.push_back(id);
        ASSERT_EQ(file.convertBackendToBackup(bytes), 0);
        ASSERT_EQ(file.resovleBackup(), 0);
        int rc = file.merge();
        ASSERT_TRUE(rc == 0 || rc == kErrMergeThresholdNotMet) << rc;
        if (rc == 0) ++merges;
    };
    while (running.load() > 0) workerPass();
    for (std::thread& w : writers) w.join();
    // Picks up tasks that were appended after the last pass had read the queue but before the loop
    // saw the counter reach 0.
    workerPass();

    ASSERT_EQ(moved.size(), static_cast<size_t>(kThreads * kPerThread));
    std::map<int, int> nextOfThread;
    for (const std::string& id : moved) {
        int value = std::stoi(id);
        // A thread's expected counter starts at 0, since the map creates missing entries as zero.
        // A lost, repeated or reordered task breaks the sequence for its thread.
        EXPECT_EQ(value % 1000, nextOfThread[value / 1000]++) << id;
    }
    EXPECT_GT(merges, 0);
    // With nothing applied, taken or queued left, the applied region starts where the log ends.
    EXPECT_EQ(file.header().endSize, file.header().backupSeekSize);
}

}  // namespace

// Tasks that wait in the log alone are read back from an offset into the queued region:
// each read stops where it is asked to, and a compaction between two reads moves the
// records but not what the offset names. An offset outside the region, or inside a
// record, reads as damage.
TEST_F(FTDataFileMergeTest, QueuedRecordsReadFromAnOffsetThatACompactionKeeps) {
    // Size of a record made by appendIds with a one-character id; the offsets below are multiples
    // of it.
    constexpr int kRecord = 43;
    FTDataFile file;
    ASSERT_EQ(file.init(dir(), limits(0)), 0);
    appendIds(file, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
    // Tasks 0 to 5 go through to done, so the queued region starts at task 6 and a skip of one
    // record names task 7.
    ASSERT_EQ(file.convertIndexToBackend(6 * kRecord), 0);
    ASSERT_EQ(file.convertBackendToBackup(6 * kRecord), 0);
    ASSERT_EQ(file.resovleBackup(), 0);
    struct Case {
        int64_t skip;
        QueuedRead want;
        std::vector<std::string> ids;
    };
    const size_t any = QueuedRead().maxTasks;
    const Case cases[] = {
        {kRecord, {2, 0, any}, {"7", "8"}},
        {kRecord, {0, 2 * kRecord + 1, any}, {"7", "8", "9"}},
        {0, {4, 0, 2}, {"6", "7"}},
        {kRecord, {0, 0, any}, {"7"}},      // at least one
        {2 * kRecord, {9, 0, any}, {"8", "9"}},  // the region ends first
        {4 * kRecord, {1, 0, any}, {}},
    };
    auto readAll = [&](const char* when) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(when) + " skip " + std::to_string(c.skip));
            FTTaskList tasks;
            // Starts at -1 so that the last case, which reads nothing, shows that the call really
            // wrote 0.
            int64_t bytes = -1;
            ASSERT_EQ(file.readQueued(c.skip, c.want, tasks, bytes), 0);
            EXPECT_EQ(bytes, static_cast<int64_t>(c.ids.size()) * kRecord);
            EXPECT_EQ(takeIds(tasks), c.ids);
        }
    };
    readAll("before");
    // The done region is 258 bytes against 172 live ones, so the compaction runs. The same cases
    // are then read again with unchanged skips.
    ASSERT_EQ(file.merge(), 0);
    expectOffsets(file, 40 + 4 * kRecord, 40, 40, 40);
    readAll("after");
    // Before the region, inside its first record, and one byte past its end. An offset exactly at
    // the end is valid and reads as empty, as the last case above shows.
    for (int64_t skip : {int64_t(-1), int64_t(1), int64_t(4 * kRecord + 1)}) {
        FTTaskList tasks;
        int64_t bytes = 7;
        EXPECT_EQ(file.readQueued(skip, QueuedRead(), tasks, bytes), kErrDataFileFormat) << skip;
        EXPECT_TRUE(tasks.empty());
        // A refused read leaves the caller's byte count as it was.
        EXPECT_EQ(bytes, 7);
    }
}

// Every region is read from an offset the same way, and counted by its frames alone; a
// count from inside a record, or past the region, reads as damage.
TEST_F(FTDataFileMergeTest, EachRegionReadsFromAnOffsetAndCountsItsRecords) {
    constexpr int kRecord = 43;
    FTDataFile file;
    ASSERT_EQ(file.init(dir(), limits(0)), 0);
    appendIds(file, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
    ASSERT_EQ(file.convertIndexToBackend(6 * kRecord), 0);
    // Splits the ten records into 0-2 applied, 3-5 taken and 6-9 queued. Nothing is resolved, so
    // the applied region starts right after the header.
    ASSERT_EQ(file.convertBackendToBackup(3 * kRecord), 0);
    size_t applied = 0, taken = 0, queued = 0, queuedTail = 0;
    ASSERT_EQ(file.countApplied(applied), 0);
    ASSERT_EQ(file.countTaken(taken), 0);
    ASSERT_EQ(file.countQueued(0, queued), 0);
    ASSERT_EQ(file.countQueued(3 * kRecord, queuedTail), 0);
    // Skipping three of the four queued records leaves one to count.
    EXPECT_EQ(std::vector<size_t>({3, 3, 4, 1}), std::vector<size_t>({applied, taken, queued, queuedTail}));

    using Reader = int (FTDataFile::*)(int64_t, const QueuedRead&, FTTaskList&, int64_t&);
    // The skip counts from the start of the region the reader belongs to, so skipping one record
    // gives task 4 for the taken region.
    struct Case {
        Reader read;
        int64_t skip;
        std::vector<std::string> ids;
    };
    const Case cases[] = {{&FTDataFile::readApplied, 0, {"0", "1"}},
                          {&FTDataFile::readApplied, 2 * kRecord, {"2"}},
                          {&FTDataFile::readTaken, kRecord, {"4", "5"}},
                          {&FTDataFile::readQueued, 3 * kRecord, {"9"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ids.front());
        FTTaskList tasks;
        int64_t bytes = 0;
        // Asks for two tasks each time. From the third applied record just one may come back: the
        // read has to stop at the region's end, although taken records follow directly in the
        // file.
        ASSERT_EQ((file.*c.read)(c.skip, QueuedRead{2, 0, 2}, tasks, bytes), 0);
        EXPECT_EQ(bytes, static_cast<int64_t>(c.ids.size()) * kRecord);
        EXPECT_EQ(takeIds(tasks), c.ids);
    }
    for (int64_t skip : {int64_t(1), int64_t(4 * kRecord + 1)}) {
        size_t count = 7;
        EXPECT_EQ(file.countQueued(skip, count), kErrDataFileFormat) << skip;
        // The counter keeps its earlier value when the offset is refused.
        EXPECT_EQ(count, 7u);
    }
}
