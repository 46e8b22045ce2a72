// What the kernel reports about this process's threads, read from /proc/self/task.
#ifndef QUARNIX_TESTS_SUPPORT_THREAD_STAT_H
#define QUARNIX_TESTS_SUPPORT_THREAD_STAT_H

#include <string>
#include <vector>

namespace testsupport {

struct ThreadStat {
    bool found = false;
    std::string name;
    int nice = 0;
    int policy = -1;  // SCHED_OTHER, SCHED_IDLE, ...
};

ThreadStat threadStat(int tid);

// Kernel ids of this process's threads.
std::vector<int> threadIds();

// Kernel id of a thread of this process with that name, or 0.
int findThread(const std::string& name);

}  // namespace testsupport

#endif
