#include "os/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace NOsAbstract {

namespace {

// The kernel's I/O priority encoding (linux/ioprio.h), which glibc does not wrap.
constexpr int kIoprioWhoProcess = 1;  // with id 0: the calling thread
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassIdle = 3;

int ioprioGet(int tid) { return static_cast<int>(syscall(SYS_ioprio_get, kIoprioWhoProcess, tid)); }

int ioprioSet(int value) { return static_cast<int>(syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, value)); }

}  // namespace

bool OSLowerCurrentThreadPriority() {
    // On Linux the nice value belongs to the thread, addressed by its kernel id.
    const id_t tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return false;
    return setpriority(PRIO_PROCESS, tid, current + 1) == 0;
}

OSIdlePriorityResult OSUseIdlePriority() {
    OSIdlePriorityResult result;
    // With pid 0 both calls address the calling thread, not its process.
    sched_param param{};
    param.sched_priority = 0;
    if (sched_setscheduler(0, SCHED_IDLE, &param) != 0) result.cpuError = errno;
    // The idle class has no levels; the level bits stay 0.
    if (ioprioSet(kIoprioClassIdle << kIoprioClassShift) != 0) result.ioError = errno;
    return result;
}

OSThreadPriority OSGetThreadPriority(int tid) {
    OSThreadPriority priority;
    priority.cpuPolicy = sched_getscheduler(static_cast<pid_t>(tid));
    const int io = ioprioGet(tid);
    priority.ioClass = io < 0 ? -1 : io >> kIoprioClassShift;
    return priority;
}

void OSSetCurrentThreadName(const char* name) {
    char kept[16] = {};
    for (size_t i = 0; i + 1 < sizeof kept && name[i] != '\0'; ++i) kept[i] = name[i];
    pthread_setname_np(pthread_self(), kept);
}

}  // namespace NOsAbstract
