// Messages posted to threads by id, in place of the operating system's thread queues.
// A process-wide table maps kernel thread ids to queues. A thread gets its queue with its
// first peek or wait (or OSEnsureThreadQueue) and loses it when it exits; posting to a
// thread without a queue fails.
#ifndef QUARNIX_OS_THREAD_MESSAGE_H
#define QUARNIX_OS_THREAD_MESSAGE_H

#include <cstdint>

#include "quarnix.h"

namespace NOsAbstract {

// The kernel thread id (gettid) of the calling thread.
uint32_t OSCurrentThreadId();

// Creates the calling thread's queue if it has none yet.
void OSEnsureThreadQueue();

// Appends to the queue of threadId; false when that thread has no queue. The message
// is copied; whatever lParam points to stays the poster's until the receiver takes it.
bool OSPostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Takes the calling thread's oldest message without waiting.
bool OSPeekThreadMessage(QuarnThreadMessage& message);

// Waits up to timeoutMs (negative: without limit) for a message of the calling thread.
bool OSWaitThreadMessage(QuarnThreadMessage& message, int timeoutMs);

}  // namespace NOsAbstract

#endif
