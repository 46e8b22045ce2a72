// Helpers for the task tests: little-endian byte builders, task builders and a log that
// the tests can read back.
#ifndef QUARNIX_TESTS_TASK_TASK_TEST_SUPPORT_H
#define QUARNIX_TESTS_TASK_TASK_TEST_SUPPORT_H

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "os/file.h"
#include "os/log.h"
#include "support/test_support.h"
#include "task/ft_task.h"

namespace tasktest {

// Appends little-endian integers and raw bytes, for records written by hand.
class Bytes {
public:
    Bytes& i16(int16_t v) {
        for (int i = 0; i < 2; ++i) m_data.push_back(static_cast<char>((static_cast<uint16_t>(v) >> (8 * i)) & 0xff));
        return *this;
    }
    Bytes& i32(int32_t v) {
        for (int i = 0; i < 4; ++i) m_data.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff));
        return *this;
    }
    Bytes& raw(const std::string& s) {
        m_data += s;
        return *this;
    }
    // Length-prefixed narrow string.
    Bytes& str(const std::string& s) { return i32(static_cast<int32_t>(s.size())).raw(s); }
    // Length-prefixed UTF-16LE string (length in code units).
    Bytes& wide(const std::u16string& s) {
        i32(static_cast<int32_t>(s.size()));
        for (char16_t c : s) i16(static_cast<int16_t>(c));
        return *this;
    }
    const std::string& data() const { return m_data; }

private:
    std::string m_data;
};

inline int32_t le32At(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return static_cast<int32_t>(v);
}

// An insert task for account accountId, table "mail", one field ("id", id).
inline std::unique_ptr<FTTask> makeInsert(const std::u16string& accountId, const std::string& id) {
    std::unique_ptr<FTTask> task = FTTask::createTask(kOpInsert);
    task->setAccountId(accountId);
    task->setTableName("mail");
    task->addField(FTField("id", id));
    return task;
}

inline std::string serialized(FTTask& task) {
    std::string out(static_cast<size_t>(task.getSerializeSize()), '\0');
    int n = task.serialize(&out[0], static_cast<int>(out.size()));
    EXPECT_EQ(n, static_cast<int>(out.size()));
    return out;
}

// Sends the log to a file of its own at trace level, and turns off the disk throttling.
class LoggedTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_logPath = m_logDir.wideFile("test.log");
        LogInit(kLogTrace, false, &m_logPath);
    }
    void TearDown() override {
        LogClose();
    }
    std::string log() const {
        LogFlush();
        return testsupport::readFile(m_logDir.file("test.log"));
    }

    testsupport::TempDir m_logDir;
    std::u16string m_logPath;
};

}  // namespace tasktest

#endif
