// The replay over a real task log's taken region: the front in memory, the rest read back
// at the right offset as batches are applied, every task given the fixup once and in log
// order, tasks put in front by a revert kept before it, and a failed read that changes
// nothing.
#include "engine/replay_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_codes.h"
#include "support/test_support.h"
#include "task/ft_data_file.h"
#include "task/task_test_support.h"

namespace {

constexpr int kRecord = 43;  // an insert of account "a" with a one-character id

std::vector<std::string> idsOf(const FTTaskList& tasks) {
    std::vector<std::string> ids;
    for (const auto& task : tasks) ids.push_back(task->getFields().front().value);
    return ids;
}

TEST(ReplayListTest, ReadsTheTakenRegionBackInPiecesAsBatchesAreApplied) {
    testsupport::TempDir dir;
    FTDataFile log;
    ASSERT_EQ(0, log.init(dir.widePath()));
    FTTaskList tasks;
    for (const char* id : {"0", "1", "2", "3", "4", "5", "6", "7"}) tasks.push_back(tasktest::makeInsert(u"a", id));
    ASSERT_EQ(0, log.appendTask(tasks));
    ASSERT_EQ(0, log.convertIndexToBackend(8 * kRecord));

    ReplayList replay;
    std::vector<std::string> fixed;
    ASSERT_EQ(0, replay.load(log, 8, 2 * kRecord,
                             [&](FTTask& task) { fixed.push_back(task.getFields().front().value); }));
    EXPECT_EQ(8u, replay.size());
    EXPECT_EQ(6u, replay.logOnlyCount());

    // Applies a batch of up to limit, as the worker does: marked applied in the log.
    auto applyBatch = [&](size_t limit) {
        FTTaskList batch;
        EXPECT_EQ(0, replay.take(log, batch, limit, 2 * kRecord));
        EXPECT_EQ(0, log.convertBackendToBackup(static_cast<int>(batch.size()) * kRecord));
        return idsOf(batch);
    };
    EXPECT_EQ(std::vector<std::string>({"0"}), applyBatch(1));
    EXPECT_EQ(std::vector<std::string>({"1", "2", "3"}), applyBatch(3));
    EXPECT_EQ(4u, replay.logOnlyCount());  // at least a batch and the bound read back

    // A revert in place: the applied tasks go back in front, the log's region with them.
    FTTaskList applied;
    ASSERT_EQ(0, log.getBackups(applied));
    ASSERT_EQ(0, log.convertBackupToBackend());
    replay.prepend(applied);
    EXPECT_EQ(8u, replay.size());

    ASSERT_EQ(0, log.unInit());
    FTTaskList none;
    EXPECT_EQ(kErrDataFileNoHandle, replay.take(log, none, 8, 2 * kRecord));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(8u, replay.size());
    ASSERT_EQ(0, log.init(dir.widePath()));

    EXPECT_EQ(std::vector<std::string>({"0", "1", "2", "3", "4", "5", "6"}), applyBatch(7));
    EXPECT_EQ(std::vector<std::string>({"7"}), applyBatch(7));
    EXPECT_TRUE(replay.empty());
    EXPECT_EQ(std::vector<std::string>({"0", "1", "2", "3", "4", "5", "6", "7"}), fixed);
}

}  // namespace
