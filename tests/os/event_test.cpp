// The worker's wake-up: a signal is never lost between a waiter's look and its sleep, sets
// before a wait collapse into one, and a wait with a limit ends without one.
#include <gtest/gtest.h>

#include <thread>

#include "os/event.h"

using NOsAbstract::OSEvent;

TEST(OSEventTest, ASignalIsConsumedOnceHoweverOftenItWasSet) {
    OSEvent event;
    EXPECT_FALSE(event.wait(0));
    event.set();
    event.set();
    event.set();
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.wait(0));
    EXPECT_FALSE(event.wait(20)) << "a wait with a limit ends without a signal";
}

// Two threads hand a turn back and forth through two events, waiting without limit: a
// signal set between a waiter's look and its sleep that got lost would hang the test.
TEST(OSEventTest, PingPongNeverLosesASignal) {
    OSEvent ping;
    OSEvent pong;
    constexpr int kRounds = 5000;
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            ping.wait(-1);
            pong.set();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ping.set();
        pong.wait(-1);
    }
    other.join();
    EXPECT_FALSE(ping.wait(0));
    EXPECT_FALSE(pong.wait(0));
}

// A waiter with a limit that a set reaches in time returns true, not at its limit.
TEST(OSEventTest, ASetWakesAWaiterWithALimit) {
    OSEvent event;
    bool woken = false;
    std::thread waiter([&] { woken = event.wait(60000); });
    event.set();
    waiter.join();
    EXPECT_TRUE(woken);
}
