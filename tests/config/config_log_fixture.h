// A fixture for the configuration tests: a temporary directory and an engine log written
// to a file in it, so that tests can check the exact lines a failure leaves.
#ifndef QUARNIX_TESTS_CONFIG_CONFIG_LOG_FIXTURE_H
#define QUARNIX_TESTS_CONFIG_CONFIG_LOG_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "os/log.h"
#include "support/test_support.h"

class ConfigLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_logPath = m_logDir.wideFile("test.log");
        LogInit(kLogTrace, false, &m_logPath);
    }
    void TearDown() override { LogClose(); }

    std::string log() const {
        LogFlush();
        return testsupport::readFile(m_logDir.file("test.log"));
    }

    // The end of an engine line of that level: level text, module text, message.
    static std::string engineLine(int level, const std::string& message) {
        const char* levelText = level == kLogError ? "出错, " : level == kLogWarning ? "警告, " : "一般日志, ";
        return std::string(levelText) + "客户端搜索模块: " + message + "\n";
    }

    bool logHas(int level, const std::string& message) const {
        return log().find(engineLine(level, message)) != std::string::npos;
    }
    // Number of engine lines written so far, of any level.
    size_t engineLineCount() const {
        const std::string text = log();
        size_t count = 0;
        for (size_t pos = text.find("客户端搜索模块: "); pos != std::string::npos;
             pos = text.find("客户端搜索模块: ", pos + 1)) {
            ++count;
        }
        return count;
    }

    testsupport::TempDir m_dir;
    testsupport::TempDir m_logDir;
    std::u16string m_logPath;
};

#endif
