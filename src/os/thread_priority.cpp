#include "os/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace NOsAbstract {

bool OSLowerCurrentThreadPriority() {
    // On Linux the nice value belongs to the thread, addressed by its kernel id.
    const id_t tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return false;
    return setpriority(PRIO_PROCESS, tid, current + 1) == 0;
}

}  // namespace NOsAbstract
