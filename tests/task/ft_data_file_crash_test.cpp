// A process that appends, moves boundaries and compacts is killed at random moments:
// every task whose append had returned 0 must still be in the log, in order, once,
// unless the process itself had moved it to the done region.
#include "task/ft_data_file.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "task/data_file_fixture.h"

using namespace tasktest;

namespace {

constexpr int kKills = 220;

// One message of the child: an acknowledged append, the done boundary it is about to set,
// or a failure.
struct Message {
    char kind;  // 'A' appended id, 'D' done boundary, 'E' error code
    int32_t value;
};

void send(int fd, char kind, int32_t value) {
    Message m{kind, value};
    // Pipe writes of this size are atomic; the parent reads whole messages.
    if (write(fd, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(3);
}

int idOf(FTTask* task) {
    return std::stoi(task->getFields().front().value);
}

int sumRecordSizes(FTTaskList& tasks) {
    int sum = 0;
    for (const auto& task : tasks) sum += task->getRecordSize();
    return sum;
}

// The child: picks up the log as the last run left it and goes on forever until killed.
[[noreturn]] void runChild(const std::u16string& dir, int out, int nextId, unsigned seed) {
    std::mt19937 rng(seed);
    FTDataFile file;
    TaskLogOptions options;
    options.minMergeSize = 300;
    options.blockSize = 64;
    int rc = file.init(dir, options);
    if (rc != 0) {
        send(out, 'E', rc);
        _exit(1);
    }
    FTTaskList taken, queued;
    if ((rc = file.getBackends(taken)) != 0 || (rc = file.getIndexs(queued)) != 0) {
        send(out, 'E', rc);
        _exit(1);
    }
    int takenBytes = sumRecordSizes(taken);
    int queuedBytes = sumRecordSizes(queued);
    // First ids of the taken and the queued region.
    int backendId = !taken.empty() ? idOf(taken.front().get()) : !queued.empty() ? idOf(queued.front().get()) : nextId;
    int indexId = !queued.empty() ? idOf(queued.front().get()) : nextId;
    taken.clear();
    queued.clear();

    while (true) {
        unsigned step = rng() % 10;
        if (step < 6) {
            FTTaskList tasks;
            int count = 1 + static_cast<int>(rng() % 3);
            for (int i = 0; i < count; ++i) tasks.push_back(makeInsert(u"a", std::to_string(nextId + i)));
            int bytes = sumRecordSizes(tasks);
            rc = count == 1 ? file.appendTask(tasks.front().get()) : file.appendTask(tasks);
            tasks.clear();
            if (rc != 0) {
                send(out, 'E', rc);
                _exit(1);
            }
            for (int i = 0; i < count; ++i) send(out, 'A', nextId + i);
            nextId += count;
            queuedBytes += bytes;
        } else if (step < 8) {
            if ((rc = file.convertIndexToBackend(queuedBytes)) != 0) {
                send(out, 'E', rc);
                _exit(1);
            }
            takenBytes += queuedBytes;
            queuedBytes = 0;
            indexId = nextId;
        } else if (step < 9) {
            if ((rc = file.convertBackendToBackup(takenBytes)) != 0) {
                send(out, 'E', rc);
                _exit(1);
            }
            takenBytes = 0;
            backendId = indexId;
        } else {
            send(out, 'D', backendId);
            if ((rc = file.resovleBackup()) != 0) {
                send(out, 'E', rc);
                _exit(1);
            }
            rc = file.merge();
            if (rc != 0 && rc != kErrMergeThresholdNotMet) {
                send(out, 'E', rc);
                _exit(1);
            }
        }
    }
}

// Reads one message, waiting at most a few seconds; false at end of the pipe.
bool receive(int fd, Message& m) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) {
        ADD_FAILURE() << "child sent nothing for 10 s";
        return false;
    }
    return read(fd, &m, sizeof m) == static_cast<ssize_t>(sizeof m);
}

class FTDataFileCrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogInit(9, false, nullptr);
    }
    void TearDown() override {
        LogClose();
    }
    testsupport::TempDir m_dir;
};

TEST_F(FTDataFileCrashTest, AcknowledgedTasksSurviveKillsAtAnyMoment) {
    std::mt19937 rng(20240611);
    int nextId = 0;
    int ackedMax = -1;
    // The done boundary is the last one the child finished setting, or the one it was
    // setting when it died.
    int confirmedDone = 0;
    int pendingDone = 0;
    int resolves = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            runChild(m_dir.widePath(), fds[1], nextId, static_cast<unsigned>(kill));
        }
        close(fds[1]);

        unsigned acksBeforeKill = rng() % 12;
        unsigned acks = 0;
        Message m{};
        bool failed = false;
        auto handle = [&](const Message& msg) {
            if (msg.kind == 'A') {
                EXPECT_EQ(msg.value, ackedMax + 1) << "acknowledged out of order";
                ackedMax = msg.value;
                ++acks;
            } else if (msg.kind == 'D') {
                confirmedDone = pendingDone;
                pendingDone = msg.value;
                ++resolves;
            } else {
                ADD_FAILURE() << "child failed with " << msg.value;
                failed = true;
            }
        };
        while (acks < acksBeforeKill && !failed && receive(fds[0], m)) handle(m);
        // A random extra delay moves the kill off the message boundaries, into appends,
        // header writes and compactions.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Whatever the child sent before it died counts as acknowledged.
        while (read(fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m)) handle(m);
        close(fds[0]);
        ASSERT_FALSE(failed);

        FTDataFile file;
        ASSERT_EQ(file.init(m_dir.widePath()), 0);
        FTTaskList tasks;
        ASSERT_EQ(file.getBackups(tasks), 0);
        ASSERT_EQ(file.getBackends(tasks), 0);
        std::vector<int> ids;
        for (const auto& task : tasks) ids.push_back(idOf(task.get()));
        tasks.clear();
        FTTaskList queuedTasks;
        ASSERT_EQ(file.getIndexs(queuedTasks), 0);
        for (const auto& task : queuedTasks) ids.push_back(idOf(task.get()));
        queuedTasks.clear();
        ASSERT_EQ(file.unInit(), 0);

        // Consecutive ids: nothing lost in the middle, nothing twice, nothing reordered.
        for (size_t i = 1; i < ids.size(); ++i) ASSERT_EQ(ids[i], ids[i - 1] + 1) << "at " << i;
        if (!ids.empty()) {
            EXPECT_TRUE(ids.front() == confirmedDone || ids.front() == pendingDone)
                << "log starts at " << ids.front() << ", done boundary " << confirmedDone << "/" << pendingDone;
            // Every acknowledged task from there on; at most one list (3 tasks) in flight.
            if (ackedMax >= ids.front()) {
                EXPECT_GE(ids.back(), ackedMax);
            }
            EXPECT_LE(ids.back(), ackedMax + 3);
            confirmedDone = pendingDone = ids.front();
            nextId = std::max(ids.back(), ackedMax) + 1;
        } else {
            EXPECT_GT(pendingDone, ackedMax) << "acknowledged tasks missing from an empty log";
            nextId = std::max(nextId, std::max(ackedMax + 1, pendingDone));
            confirmedDone = pendingDone;
        }
        // Unacknowledged tasks that made it to the log keep their ids; the next child
        // continues after them.
        if (ackedMax < nextId - 1) ackedMax = nextId - 1;
    }
    // The run must have exercised the interesting paths, not only appends.
    EXPECT_GT(resolves, 20);
    EXPECT_GT(ackedMax, 500);
}

}  // namespace
