/*
 * Exercises message queues that belong to single threads: a post names the receiving thread by id,
 * and that thread takes its messages out in posting order by peeking or waiting. The receiver
 * calls QuarnUtil::currentThreadId before it hands out its id, so that a queue exists when the
 * first post arrives. A post that finds no queue reports failure, which leaves anything the
 * message points to with the sender.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "os/thread_message.h"
#include "quarnix.h"
#include "support/test_support.h"

using namespace NOsAbstract;

// A thread that never asked for messages has no queue, like a thread that has ended.
TEST(ThreadMessageTest, PostWithoutQueueFails) {
    std::atomic<uint32_t> id{0};
    std::thread plain([&] { id = OSCurrentThreadId(); });
    plain.join();
    EXPECT_FALSE(OSPostThreadMessage(id, 1, 0, 0));

    std::thread receiver([&] { id = QuarnUtil::currentThreadId(); });
    receiver.join();
    // Its queue went with the thread.
    EXPECT_FALSE(OSPostThreadMessage(id, 1, 0, 0));
    EXPECT_FALSE(OSPostThreadMessage(0, 1, 0, 0));
}

TEST(ThreadMessageTest, PeekAndWaitOnOwnQueue) {
    QuarnThreadMessage message{};
    EXPECT_FALSE(QuarnUtil::peekThreadMessage(message));
    EXPECT_FALSE(QuarnUtil::waitThreadMessage(message, 0));
    uint32_t self = QuarnUtil::currentThreadId();
    EXPECT_EQ(OSCurrentThreadId(), self);
    ASSERT_TRUE(OSPostThreadMessage(self, 1, 10, -1));
    ASSERT_TRUE(OSPostThreadMessage(self, 2, 20, -2));
    // Peeking also removes the message, so the wait below gets the second one.
    ASSERT_TRUE(QuarnUtil::peekThreadMessage(message));
    EXPECT_EQ(1u, message.message);
    ASSERT_TRUE(QuarnUtil::waitThreadMessage(message, 0));
    EXPECT_EQ(2u, message.message);
    EXPECT_EQ(20u, message.wParam);
    EXPECT_EQ(-2, message.lParam);
    EXPECT_FALSE(QuarnUtil::peekThreadMessage(message));
}

// The engine's notification: another thread posts a malloc-ed path, the host thread
// waits for it and frees it.
TEST(ThreadMessageTest, RoundTripAcrossThreads) {
    std::atomic<uint32_t> id{0};
    std::atomic<bool> received{false};
    std::u16string got;
    std::thread host([&] {
        // The id is visible before the wait begins, so a post may come first and has to stay
        // queued until then.
        id = QuarnUtil::currentThreadId();
        QuarnThreadMessage message{};
        // The time limit lets host.join() return even when the post fails.
        if (QuarnUtil::waitThreadMessage(message, 10000)) {
            EXPECT_EQ(static_cast<uint32_t>(QUARNIX_MSG_INDEX_DELETED), message.message);
            EXPECT_EQ(0u, message.wParam);
            auto* text = reinterpret_cast<char16_t*>(message.lParam);
            // The text is copied first because releaseWString ends the life of the buffer.
            got = text;
            QuarnUtil::releaseWString(text);
            received = true;
        }
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return id != 0; }));
    std::u16string path = u"/data/account1";
    auto* copy = static_cast<char16_t*>(std::malloc((path.size() + 1) * sizeof(char16_t)));
    std::copy(path.c_str(), path.c_str() + path.size() + 1, copy);
    bool posted = OSPostThreadMessage(id, QUARNIX_MSG_INDEX_DELETED, 0, reinterpret_cast<intptr_t>(copy));
    // Only a successful post hands the buffer to the host; otherwise it is still owned here.
    if (!posted) std::free(copy);
    EXPECT_TRUE(posted);
    host.join();
    EXPECT_TRUE(received);
    EXPECT_EQ(path, got);
}
