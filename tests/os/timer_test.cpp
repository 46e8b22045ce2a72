#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "os/event.h"
#include "os/os_init.h"
#include "os/timer.h"
#include "support/test_support.h"

using namespace NOsAbstract;

namespace {

// A gate the test opens; the timer thread blocks on it.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_open = true;
        m_cond.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_arrived;
        m_cond.notify_all();
        m_cond.wait(lock, [this] { return m_open; });
    }
    bool arrived() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_arrived > 0;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_open = false;
    int m_arrived = 0;
};

struct Probe {
    std::atomic<int> runs{0};
    Gate gate;  // every run passes it; open it to let runs through
};

void countAndWait(void* context, int argument) {
    auto* probe = static_cast<Probe*>(context);
    EXPECT_EQ(7, argument);
    probe->runs++;
    probe->gate.pass();
}

void count(void* context, int) { static_cast<Probe*>(context)->runs++; }

Gate* g_wakeGate = nullptr;
void holdAfterWake(OSTimer*) {
    if (g_wakeGate) g_wakeGate->pass();
}

bool idle(OSTimer* timer) {
    OSSpinGuard guard(timer->lock);
    return !timer->running && !timer->rerun && !timer->signalled;
}

// Long enough that the timer never runs by itself during a test.
constexpr int kNeverMs = 3600 * 1000;

class TimerTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(OSInitialize()); }
    void TearDown() override {
        timertest::setWakeHook(nullptr);
        g_wakeGate = nullptr;
        OSDestroy();
    }
};

}  // namespace

TEST(EventTest, AutoReset) {
    OSEvent event;
    EXPECT_FALSE(event.wait(0));
    event.set();
    event.set();
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.wait(0));
}

TEST(TimerStartTest, NeedsTheProcessPool) {
    Probe probe;
    EXPECT_EQ(nullptr, OSTimerStart(count, 10, &probe, 0));
}

// Kicks that arrive before the sleeping thread takes up its run fold into one run. The
// wake hook holds the thread between waking and marking the run.
TEST_F(TimerTest, KicksWhileAsleepRunOnce) {
    Gate wake;
    g_wakeGate = &wake;
    timertest::setWakeHook(holdAfterWake);
    Probe probe;
    probe.gate.open();
    OSTimer* timer = OSTimerStart(countAndWait, kNeverMs, &probe, 7);
    ASSERT_NE(nullptr, timer);
    OSTimerKick(timer);
    ASSERT_TRUE(testsupport::waitUntil([&] { return wake.arrived(); }));
    OSTimerKick(timer);
    OSTimerKick(timer);
    timertest::setWakeHook(nullptr);
    wake.open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return probe.runs == 1 && idle(timer); }));
    EXPECT_EQ(1, probe.runs.load());
    OSTimerStop(timer);
}

// Kicks during a run ask for exactly one more run, right after it.
TEST_F(TimerTest, KicksDuringRunRunOnceMore) {
    Probe probe;
    OSTimer* timer = OSTimerStart(countAndWait, kNeverMs, &probe, 7);
    ASSERT_NE(nullptr, timer);
    OSTimerKick(timer);
    ASSERT_TRUE(testsupport::waitUntil([&] { return probe.gate.arrived(); }));
    OSTimerKick(timer);
    OSTimerKick(timer);
    OSTimerKick(timer);
    probe.gate.open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return probe.runs == 2 && idle(timer); }));
    EXPECT_EQ(2, probe.runs.load());
    // Once idle, a new kick wakes it again.
    OSTimerKick(timer);
    ASSERT_TRUE(testsupport::waitUntil([&] { return probe.runs == 3 && idle(timer); }));
    OSTimerStop(timer);
}

TEST_F(TimerTest, RunsEveryPeriodWithoutKicks) {
    Probe probe;
    OSTimer* timer = OSTimerStart(count, 10, &probe, 0);
    ASSERT_NE(nullptr, timer);
    EXPECT_TRUE(testsupport::waitUntil([&] { return probe.runs >= 5; }));
    OSTimerStop(timer);
}

// Stopping a sleeping timer with a long period returns promptly (the stop kicks it).
TEST_F(TimerTest, StopWakesASleepingTimer) {
    Probe probe;
    OSTimer* timer = OSTimerStart(count, kNeverMs, &probe, 0);
    ASSERT_NE(nullptr, timer);
    OSTimerStop(timer);
    EXPECT_LE(probe.runs.load(), 1);
}
