// The queue over a real task log, driven as admission and the worker drive it: the front
// in memory up to the bound, the rest read back at the right offset and in order, and a
// failed read that changes nothing.
#include "engine/task_queue.h"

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

class TaskQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, m_log.init(m_dir.widePath())); }

    // Appends the ids to the log and queues them, as admission does.
    void admit(const std::vector<std::string>& ids, int64_t bound) {
        FTTaskList tasks;
        for (const std::string& id : ids) tasks.push_back(tasktest::makeInsert(u"a", id));
        ASSERT_EQ(0, m_log.appendTask(tasks));
        AutoCriticalSection guard(&m_queue.lock());
        m_queue.push(tasks, bound);
        EXPECT_TRUE(tasks.empty());
    }
    // Takes a batch and moves the log's queued boundary past it, as the worker does.
    std::vector<std::string> takeBatch(size_t limit) {
        FTTaskList batch;
        {
            AutoCriticalSection guard(&m_queue.lock());
            m_queue.take(batch, limit);
        }
        EXPECT_EQ(0, m_log.convertIndexToBackend(static_cast<int>(batch.size()) * kRecord));
        return idsOf(batch);
    }

    testsupport::TempDir m_dir;
    FTDataFile m_log;
    TaskQueue m_queue;
};

TEST_F(TaskQueueTest, TheFrontStaysInMemoryAndTheRestIsReadBackInOrder) {
    const int64_t bound = 3 * kRecord;
    admit({"0", "1", "2", "3", "4", "5"}, bound);
    // Room again in memory, but tasks wait in the log alone: these wait behind them.
    EXPECT_EQ(std::vector<std::string>({"0"}), takeBatch(1));
    admit({"6", "7", "8", "9"}, bound);
    EXPECT_EQ(9u, m_queue.size());
    EXPECT_EQ(7u, m_queue.logOnlyCount());

    // Enough in memory: nothing is read.
    ASSERT_EQ(0, m_queue.refill(m_log, 2, bound));
    EXPECT_EQ(7u, m_queue.logOnlyCount());
    EXPECT_EQ(std::vector<std::string>({"1", "2"}), takeBatch(2));

    // A read that fails leaves the queue as it was.
    ASSERT_EQ(0, m_log.unInit());
    EXPECT_EQ(kErrDataFileNoHandle, m_queue.refill(m_log, 4, bound));
    EXPECT_EQ(7u, m_queue.logOnlyCount());
    EXPECT_EQ(7u, m_queue.size());
    ASSERT_EQ(0, m_log.init(m_dir.widePath()));

    // At least the next batch (four) and the bound in bytes are read.
    ASSERT_EQ(0, m_queue.refill(m_log, 4, bound));
    EXPECT_EQ(3u, m_queue.logOnlyCount());
    EXPECT_EQ(std::vector<std::string>({"3", "4", "5", "6"}), takeBatch(10));
    ASSERT_EQ(0, m_queue.refill(m_log, 1, bound));
    EXPECT_EQ(0u, m_queue.logOnlyCount());
    EXPECT_EQ(std::vector<std::string>({"7", "8", "9"}), takeBatch(10));
    EXPECT_EQ(0u, m_queue.size());
}

// A start with tasks queued in the log: the front read now, the rest left in the log. Only
// the tasks queued before the start get recovery's fixup as they are read back, each once;
// the writes admitted after the start, which wait behind them, do not.
TEST_F(TaskQueueTest, AStartHoldsTheFrontAndFixesOnlyWhatItFoundWhenReadBack) {
    admit({"0", "1", "2", "3", "4", "5"}, kRecord);
    TaskQueue started;
    FTTaskList front;
    int64_t bytes = 0;
    size_t rest = 0;
    ASSERT_EQ(0, m_log.readQueued(0, QueuedRead{0, 2 * kRecord}, front, bytes));
    ASSERT_EQ(0, m_log.countQueued(bytes, rest));
    std::vector<std::string> fixed;
    {
        AutoCriticalSection guard(&started.lock());
        started.pushRecovered(front, rest, [&](FTTask& task) { fixed.push_back(task.getFields().front().value); });
    }
    EXPECT_EQ(6u, started.size());
    EXPECT_EQ(4u, started.logOnlyCount());

    FTTaskList later;
    for (const char* id : {"6", "7"}) later.push_back(tasktest::makeInsert(u"a", id));
    ASSERT_EQ(0, m_log.appendTask(later));
    {
        AutoCriticalSection guard(&started.lock());
        started.push(later, TaskQueue::kNoBound);
    }
    EXPECT_EQ(6u, started.logOnlyCount());
    std::vector<std::string> order;
    while (started.size() > 0) {
        ASSERT_EQ(0, started.refill(m_log, 3, kRecord));
        FTTaskList batch;
        {
            AutoCriticalSection guard(&started.lock());
            started.take(batch, 3);
        }
        ASSERT_EQ(0, m_log.convertIndexToBackend(static_cast<int>(batch.size()) * kRecord));
        for (const std::string& id : idsOf(batch)) order.push_back(id);
    }
    EXPECT_EQ(std::vector<std::string>({"0", "1", "2", "3", "4", "5", "6", "7"}), order);
    EXPECT_EQ(std::vector<std::string>({"2", "3", "4", "5"}), fixed);
}

}  // namespace
