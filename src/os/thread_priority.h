// Scheduling and disk priority of threads, and the name a thread shows in the system's
// thread lists.
#ifndef QUARNIX_OS_THREAD_PRIORITY_H
#define QUARNIX_OS_THREAD_PRIORITY_H

namespace NOsAbstract {

// One step below normal (nice +1 for this thread only), so that background work yields to
// the host. Best effort: false when the system refuses, and nothing changes then.
bool OSLowerCurrentThreadPriority();

// What a request for idle priority achieved: 0 for each part that took effect, else the
// system's error number for the part it refused.
struct OSIdlePriorityResult {
    int cpuError = 0;
    int ioError = 0;
    bool complete() const { return cpuError == 0 && ioError == 0; }
};

// Puts the calling thread, and only it, into the idle CPU policy and the idle I/O class:
// it then runs on what no other thread of the machine wants, at full speed when nothing
// else runs. An unprivileged thread cannot leave these again, so this is for threads that
// stay background work for their whole life.
OSIdlePriorityResult OSUseIdlePriority();

// A thread's CPU policy (SCHED_OTHER, SCHED_IDLE, ...) and I/O class (0 when none was
// set, else IOPRIO_CLASS_*), or -1 for what cannot be read. tid is a kernel thread id of
// this process; 0 is the calling thread.
struct OSThreadPriority {
    int cpuPolicy = -1;
    int ioClass = -1;
};
OSThreadPriority OSGetThreadPriority(int tid);

// Names the calling thread (at most 15 bytes are kept), so that tools that list threads
// can tell it apart. Best effort.
void OSSetCurrentThreadName(const char* name);

}  // namespace NOsAbstract

#endif
