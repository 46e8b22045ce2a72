#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "quarnix.h"

TEST(ErrorTableTest, CodesOutsideTheTableGiveNull) {
    for (int code : {0, -2, 212, -1106, 1}) {
        EXPECT_EQ(nullptr, GetErrorMessage(code)) << code;
        EXPECT_EQ(nullptr, GetErrorMessageUtf8(code)) << code;
    }
}

TEST(ErrorTableTest, GbkBytesOfNoSuchAccount) {
    const unsigned char expected[] = {0xb2, 0xbb, 0xb4, 0xe6, 0xd4, 0xda, 0xcf, 0xe0,
                                      0xd3, 0xa6, 0xb5, 0xc4, 0xd5, 0xca, 0xba, 0xc5};
    const char* message = GetErrorMessage(-212);
    ASSERT_NE(nullptr, message);
    ASSERT_EQ(sizeof(expected), std::strlen(message));
    EXPECT_EQ(0, std::memcmp(expected, message, sizeof(expected)));
    EXPECT_STREQ("不存在相应的帐号", GetErrorMessageUtf8(-212));
}

TEST(ErrorTableTest, FirstAndLastEntriesAndMixedText) {
    EXPECT_STREQ("未知的错误", GetErrorMessageUtf8(-1));
    EXPECT_STREQ("查询域值存在，但域名为空", GetErrorMessageUtf8(-1103));
    ASSERT_NE(nullptr, GetErrorMessage(-1103));
    // ASCII inside a message passes through GBK unchanged.
    EXPECT_EQ(0, std::strncmp("OS", GetErrorMessage(-25), 2));
    EXPECT_EQ(0, std::strncmp("Xapian", GetErrorMessage(-32), 6));
}

TEST(ErrorTableTest, EveryUtf8MessageHasAGbkForm) {
    int found = 0;
    for (int code = -1200; code < 0; ++code) {
        const char* utf8 = GetErrorMessageUtf8(code);
        const char* gbk = GetErrorMessage(code);
        ASSERT_EQ(utf8 == nullptr, gbk == nullptr) << code;
        if (!utf8) continue;
        ++found;
        EXPECT_GT(std::strlen(gbk), 0u) << code;
    }
    EXPECT_EQ(101, found);
}

TEST(ErrorTableTest, ConcurrentFirstUseIsSafe) {
    std::vector<std::thread> threads;
    std::vector<const char*> results(8);
    for (int i = 0; i < 8; ++i) threads.emplace_back([&results, i] { results[i] = GetErrorMessage(-905); });
    for (auto& t : threads) t.join();
    for (const char* r : results) EXPECT_EQ(results[0], r);
}

// A host may report a code from an exit handler it registered before its first lookup:
// such a handler runs after the library's own statics are destroyed, and the message
// must still be there.
TEST(ErrorTableDeathTest, MessagesOutliveStaticDestruction) {
    // A fresh process, so that the first lookup comes after the handler is registered.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit([] {
                const char* message = GetErrorMessage(-212);
                const bool intact = message != nullptr && std::strlen(message) == 16 &&
                                    static_cast<unsigned char>(message[0]) == 0xb2;
                std::_Exit(intact ? 7 : 3);
            });
            if (GetErrorMessage(-212) == nullptr) std::_Exit(4);
            std::exit(0);
        },
        ::testing::ExitedWithCode(7), "");
}
