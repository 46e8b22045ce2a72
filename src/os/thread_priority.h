// Scheduling priority of the calling thread.
#ifndef QUARNIX_OS_THREAD_PRIORITY_H
#define QUARNIX_OS_THREAD_PRIORITY_H

namespace NOsAbstract {

// One step below normal (nice +1 for this thread only), so that background work yields to
// the host. Best effort: false when the system refuses, and nothing changes then.
bool OSLowerCurrentThreadPriority();

}  // namespace NOsAbstract

#endif
