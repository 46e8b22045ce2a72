/*
 * Forwards the exported thread-message calls to NOsAbstract, calling OSEnsureThreadQueue first
 * when a thread asks for its id.
 */
#include "os/thread_message.h"
#include "quarnix.h"

uint32_t QuarnUtil::currentThreadId() {
    NOsAbstract::OSEnsureThreadQueue();
    return NOsAbstract::OSCurrentThreadId();
}

bool QuarnUtil::peekThreadMessage(QuarnThreadMessage& message) { return NOsAbstract::OSPeekThreadMessage(message); }

bool QuarnUtil::waitThreadMessage(QuarnThreadMessage& message, int timeoutMs) {
    return NOsAbstract::OSWaitThreadMessage(message, timeoutMs);
}
