// Fixture for the task log tests: a data directory, hand-built log files and readable
// summaries of the tasks read back.
#ifndef QUARNIX_TESTS_TASK_DATA_FILE_FIXTURE_H
#define QUARNIX_TESTS_TASK_DATA_FILE_FIXTURE_H

#include <string>
#include <vector>

#include "task/ft_data_file.h"
#include "task/task_test_support.h"

namespace tasktest {

// The 40-byte header of the current layout.
inline std::string header(int32_t version, int32_t endSize, int32_t indexSeek, int32_t backendSeek,
                          int32_t backupSeek) {
    return Bytes().i32(version).i32(endSize).i32(indexSeek).i32(backendSeek).i32(backupSeek).raw(std::string(20, '\0'))
        .data();
}

// A framed record of the task as the log stores it.
inline std::string record(FTTask& task) {
    std::string content = serialized(task);
    return Bytes().i32(task.getRecordVersion()).i32(static_cast<int32_t>(content.size())).raw(content).data();
}

// "id" field value of each task (the account id for tasks without fields); the list is emptied.
inline std::vector<std::string> takeIds(FTTaskList& tasks) {
    std::vector<std::string> out;
    for (const auto& task : tasks) {
        out.push_back(task->getFields().empty() ? testsupport::u8(task->getAccountId())
                                                : task->getFields().front().value);
    }
    tasks.clear();
    return out;
}

class DataFileTest : public LoggedTest {
protected:
    std::u16string dir() const { return m_dir.widePath(); }
    std::string recordPath() const { return m_dir.file("record.dat"); }
    std::string fileBytes() const { return testsupport::readFile(recordPath()); }
    void writeLog(const std::string& bytes) const { testsupport::writeFile(recordPath(), bytes); }
    bool exists(const std::string& name) const { return NOsAbstract::OSPathExists(m_dir.wideFile(name)); }

    // Appends one insert task per id, one append call each.
    void appendIds(FTDataFile& file, const std::vector<std::string>& ids) {
        for (const std::string& id : ids) {
            ASSERT_EQ(file.appendTask(makeInsert(u"a", id).get()), 0) << id;
        }
    }
    std::vector<std::string> queued(FTDataFile& file) {
        FTTaskList tasks;
        EXPECT_EQ(file.getIndexs(tasks), 0);
        return takeIds(tasks);
    }
    std::vector<std::string> taken(FTDataFile& file) {
        FTTaskList tasks;
        EXPECT_EQ(file.getBackends(tasks), 0);
        return takeIds(tasks);
    }
    std::vector<std::string> applied(FTDataFile& file) {
        FTTaskList tasks;
        EXPECT_EQ(file.getBackups(tasks), 0);
        return takeIds(tasks);
    }
    void expectOffsets(FTDataFile& file, int32_t endSize, int32_t indexSeek, int32_t backendSeek,
                       int32_t backupSeek) {
        EXPECT_EQ(file.header().endSize, endSize);
        EXPECT_EQ(file.header().indexSeekSize, indexSeek);
        EXPECT_EQ(file.header().backendSeekSize, backendSeek);
        EXPECT_EQ(file.header().backupSeekSize, backupSeek);
        std::string bytes = fileBytes();
        ASSERT_GE(bytes.size(), 20u);
        EXPECT_EQ(le32At(bytes, 4), endSize);
        EXPECT_EQ(le32At(bytes, 8), indexSeek);
        EXPECT_EQ(le32At(bytes, 12), backendSeek);
        EXPECT_EQ(le32At(bytes, 16), backupSeek);
    }

    testsupport::TempDir m_dir;
};

}  // namespace tasktest

#endif
