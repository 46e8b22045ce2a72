#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "os/log.h"
#include "support/test_support.h"

using testing::internal::CaptureStdout;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using testsupport::readFile;

namespace {

// Whether line is a timestamp "yy/mm/dd-HH:MM:SS", a blank and then exactly rest.
bool stamped(const std::string& line, const std::string& rest) {
    const char* const shape = "00/00/00-00:00:00 ";
    size_t length = std::strlen(shape);
    if (line.size() < length) return false;
    for (size_t i = 0; i < length; ++i) {
        bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == '0' ? !digit : line[i] != shape[i]) return false;
    }
    return line.compare(length, std::string::npos, rest) == 0;
}

// Splits into lines, each with its line break.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size() - 1;
        out.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return out;
}

// Set once a test has closed the log, after which the log has no output at all.
bool g_logClosed = false;

// Every test leaves the log closed with its default limit.
class LogTest : public testing::Test {
protected:
    void TearDown() override {
        LogClose();
        g_logClosed = true;
        LogSetMaxFileSize(kLogDefaultMaxFileSize);
    }

    // Opens the log on a file of its own, console off, and forgets the start-up line.
    void openFile(int minimumLevel = 5) {
        m_path = m_dir.file("quarnixLog.log");
        std::u16string wide = testsupport::u16(m_path);
        LogInit(minimumLevel, false, &wide);
        ASSERT_NE(std::string::npos, readFile(m_path).find("初始化成功"));
        testsupport::writeFile(m_path, "");
    }

    testsupport::TempDir m_dir;
    std::string m_path;
};

}  // namespace

// Runs first: only before the first LogInit is the console the log's output.
TEST_F(LogTest, BeforeInitOnlyTheNotice) {
    if (g_logClosed) GTEST_SKIP() << "observable only before the process's first LogInit";
    CaptureStdout();
    CaptureStderr();
    FT_LOG(kLogError, "lost %d", 1);
    EXPECT_EQ("Log not initialized!!\n", GetCapturedStderr());
    EXPECT_EQ("", GetCapturedStdout());
}

TEST_F(LogTest, StartUpMessageByOutputs) {
    CaptureStdout();
    LogInit(5, true, nullptr);
    std::string out = GetCapturedStdout();
    EXPECT_TRUE(stamped(out, "一般日志, 日志管理(UTILS/LOG)模块: 初始化成功，仅在屏幕上显示日志信息\n"))
        << out;
    LogClose();

    CaptureStdout();
    LogInit(5, false, nullptr);
    EXPECT_EQ("", GetCapturedStdout());
    LogClose();

    struct Case {
        bool console;
        const char* message;
    };
    for (const Case& c : {Case{false, "初始化成功，输出日志信息到文件，但不在屏幕上显示日志信息\n"},
                          Case{true, "初始化成功，输出日志信息到文件，同时在屏幕上显示日志信息\n"}}) {
        std::string path = m_dir.file(c.console ? "both.log" : "file.log");
        std::u16string wide = testsupport::u16(path);
        CaptureStdout();
        LogInit(5, c.console, &wide);
        out = GetCapturedStdout();
        LogClose();
        std::string file = readFile(path);
        EXPECT_NE(std::string::npos, file.find(c.message)) << file;
        EXPECT_EQ(c.console ? file : "", out);
    }
}

// A file that cannot be opened leaves the console, with a warning before the start-up line.
TEST_F(LogTest, UnopenableFileFallsBackToConsole) {
    std::string path = m_dir.file("missing/dir/quarnixLog.log");
    std::u16string wide = testsupport::u16(path);
    CaptureStdout();
    LogInit(5, true, &wide);
    std::vector<std::string> out = lines(GetCapturedStdout());
    ASSERT_EQ(2u, out.size());
    EXPECT_TRUE(stamped(out[0], "警告, 日志管理(UTILS/LOG)模块: 打开日志文件'" + path + "'失败！\n"))
        << out[0];
    EXPECT_NE(std::string::npos, out[1].find("仅在屏幕上显示日志信息"));
}

// Lines carry the texts of known levels and modules only.
TEST_F(LogTest, LineLayout) {
    openFile();
    struct Case {
        int module;
        int level;
        const char* prefix;
    };
    const Case cases[] = {
        {90, 5, "一般日志, 客户端搜索模块: "}, {90, 6, "提醒, 客户端搜索模块: "}, {90, 7, "警告, 客户端搜索模块: "},
        {90, 8, "出错, 客户端搜索模块: "},     {9, 9, "日志管理(UTILS/LOG)模块: "},
        {91, 8, "出错, "},                     {91, 9, ""},
        {0, 5, "一般日志, 模块: "},
    };
    for (const Case& c : cases) LogMessage(c.module, c.level, "Left %s %d", "FTIndex::init", c.module);
    std::vector<std::string> got = lines(readFile(m_path));
    ASSERT_EQ(sizeof cases / sizeof cases[0], got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        std::string expected = cases[i].prefix + ("Left FTIndex::init " + std::to_string(cases[i].module)) + "\n";
        EXPECT_TRUE(stamped(got[i], expected)) << got[i];
    }
}

// A dropped message costs nothing: no output and no size query.
TEST_F(LogTest, BelowMinimumLevelIsDroppedUnseen) {
    openFile(5);
    unsigned long before = logtest::sizeQueryCount();
    FT_LOG(kLogTrace, "trace");
    LogMessage(90, 4, "debug 5");
    EXPECT_EQ(before, logtest::sizeQueryCount());
    EXPECT_EQ("", readFile(m_path));
    FT_LOG(kLogProgress, "kept");
    EXPECT_LT(before, logtest::sizeQueryCount());
    EXPECT_NE(std::string::npos, readFile(m_path).find("kept\n"));
}

TEST_F(LogTest, MaxFileSizeBelow1024IsIgnored) {
    LogSetMaxFileSize(1000);
    EXPECT_EQ(kLogDefaultMaxFileSize, logtest::maxFileSize());
    LogSetMaxFileSize(1024);
    EXPECT_EQ(1024, logtest::maxFileSize());
    LogSetMaxFileSize(1023);
    EXPECT_EQ(1024, logtest::maxFileSize());
}

// A file at its limit is emptied before the next line, which then stands alone; one
// byte below the limit it is kept.
TEST_F(LogTest, FileEmptiedAtLimit) {
    openFile();
    LogSetMaxFileSize(1024);
    for (size_t size : {size_t(1023), size_t(1024), size_t(5000)}) {
        std::string filler(size, 'x');
        testsupport::writeFile(m_path, filler);
        FT_LOG(kLogProgress, "next line");
        std::string file = readFile(m_path);
        bool emptied = size >= 1024;
        EXPECT_EQ(emptied, file.compare(0, filler.size(), filler) != 0) << size;
        std::vector<std::string> got = lines(emptied ? file : file.substr(size));
        ASSERT_EQ(1u, got.size()) << size;
        EXPECT_TRUE(stamped(got[0], "一般日志, 客户端搜索模块: next line\n")) << got[0];
    }
}

// A log file deleted under the running log comes back with the next line.
TEST_F(LogTest, DeletedFileIsRecreated) {
    openFile();
    FT_LOG(kLogProgress, "first");
    ASSERT_EQ(0, std::remove(m_path.c_str()));
    FT_LOG(kLogProgress, "second");
    std::string file = readFile(m_path);
    EXPECT_EQ(std::string::npos, file.find("first"));
    EXPECT_NE(std::string::npos, file.find("second\n"));
}

TEST_F(LogTest, NothingAfterClose) {
    openFile();
    FT_LOG(kLogProgress, "open");
    std::string before = readFile(m_path);
    LogClose();
    CaptureStdout();
    FT_LOG(kLogError, "closed");
    LogRaw("raw");
    LogFlush();
    EXPECT_EQ("", GetCapturedStdout());
    EXPECT_EQ(before, readFile(m_path));
}

// Messages are not cut, however long.
TEST_F(LogTest, LongMessageIsWhole) {
    openFile();
    std::string text(100000, 'a');
    text += "end";
    FT_LOG(kLogProgress, "%s", text.c_str());
    EXPECT_NE(std::string::npos, readFile(m_path).find(text + "\n"));
}

TEST_F(LogTest, RawAndFlushFollowOutputs) {
    openFile();
    CaptureStdout();
    LogRaw("raw %d|", 7);
    LogFlush();
    EXPECT_EQ("", GetCapturedStdout());
    EXPECT_EQ("raw 7|", readFile(m_path));
}

// Two engines: the log stays open until the last one stops, with the first one's settings.
TEST_F(LogTest, StartAndStopAreCounted) {
    std::string path = m_dir.file("engines.log");
    std::u16string wide = testsupport::u16(path);
    std::u16string other = m_dir.wideFile("other.log");
    LogStart(5, false, &wide, 5242880);
    EXPECT_EQ(5242880, logtest::maxFileSize());
    LogStart(0, false, &other, 2048);
    EXPECT_EQ(5242880, logtest::maxFileSize());
    LogStop();
    FT_LOG(kLogProgress, "still open");
    FT_LOG(kLogTrace, "first engine's level");
    LogStop();
    FT_LOG(kLogProgress, "closed");
    LogStop();  // unmatched: nothing
    std::string file = readFile(path);
    EXPECT_NE(std::string::npos, file.find("still open\n"));
    EXPECT_EQ(std::string::npos, file.find("first engine's level"));
    EXPECT_EQ(std::string::npos, file.find("closed"));
    EXPECT_EQ("", readFile(m_dir.file("other.log")));
}

// Lines from many threads stay whole, also while the file is emptied again and again.
TEST_F(LogTest, ConcurrentLinesStayWhole) {
    openFile();
    LogSetMaxFileSize(4096);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 300; ++i) FT_LOG(kLogProgress, "thread %d line %d", t, i);
        });
    }
    for (auto& thread : threads) thread.join();
    std::string file = readFile(m_path);
    ASSERT_FALSE(file.empty());
    EXPECT_LE(file.size(), 4096u + 200u);
    std::set<std::string> expected;
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 300; ++i) expected.insert("thread " + std::to_string(t) + " line " + std::to_string(i) + "\n");
    }
    const std::string prefix = "一般日志, 客户端搜索模块: ";
    for (const std::string& line : lines(file)) {
        std::string text = line.size() > 18 + prefix.size() ? line.substr(18 + prefix.size()) : "";
        EXPECT_TRUE(stamped(line, prefix + text) && expected.count(text) == 1) << line;
    }
}
