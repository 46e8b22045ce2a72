#include "os/thread_message.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace NOsAbstract {

namespace {

struct MessageQueue {
    std::mutex mutex;
    std::condition_variable cond;
    std::deque<QuarnThreadMessage> messages;  // guarded by mutex
};

// Shared pointers let a poster finish its append while the owner thread exits.
struct QueueTable {
    std::mutex mutex;
    std::unordered_map<uint32_t, std::shared_ptr<MessageQueue>> queues;  // guarded by mutex
};

// Never destroyed: threads may still exit (and unregister) while the process ends.
QueueTable& table() {
    static QueueTable* instance = new QueueTable;
    return *instance;
}

// Removes the thread's queue when the thread ends, so that a later thread that gets
// the same kernel id starts without a queue. Messages still queued are dropped; what
// their parameters point to belongs to the poster and the receiver, not to the queue.
struct QueueOwner {
    uint32_t threadId = 0;
    std::shared_ptr<MessageQueue> queue;

    ~QueueOwner() {
        if (!queue) return;
        QueueTable& t = table();
        std::lock_guard<std::mutex> guard(t.mutex);
        auto it = t.queues.find(threadId);
        if (it != t.queues.end() && it->second == queue) t.queues.erase(it);
    }
};

thread_local QueueOwner t_owner;

MessageQueue& ownQueue() {
    if (!t_owner.queue) {
        auto queue = std::make_shared<MessageQueue>();
        uint32_t id = OSCurrentThreadId();
        {
            QueueTable& t = table();
            std::lock_guard<std::mutex> guard(t.mutex);
            t.queues[id] = queue;
        }
        t_owner.threadId = id;
        t_owner.queue = queue;
    }
    return *t_owner.queue;
}

bool takeFront(MessageQueue& queue, QuarnThreadMessage& message) {
    if (queue.messages.empty()) return false;
    message = queue.messages.front();
    queue.messages.pop_front();
    return true;
}

}  // namespace

uint32_t OSCurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void OSEnsureThreadQueue() { ownQueue(); }

bool OSPostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::shared_ptr<MessageQueue> queue;
    {
        QueueTable& t = table();
        std::lock_guard<std::mutex> guard(t.mutex);
        auto it = t.queues.find(threadId);
        if (it == t.queues.end()) return false;
        queue = it->second;
    }
    {
        std::lock_guard<std::mutex> guard(queue->mutex);
        queue->messages.push_back(QuarnThreadMessage{message, wParam, lParam});
    }
    queue->cond.notify_one();
    return true;
}

bool OSPeekThreadMessage(QuarnThreadMessage& message) {
    MessageQueue& queue = ownQueue();
    std::lock_guard<std::mutex> guard(queue.mutex);
    return takeFront(queue, message);
}

bool OSWaitThreadMessage(QuarnThreadMessage& message, int timeoutMs) {
    MessageQueue& queue = ownQueue();
    std::unique_lock<std::mutex> lock(queue.mutex);
    auto ready = [&queue] { return !queue.messages.empty(); };
    if (timeoutMs < 0) {
        queue.cond.wait(lock, ready);
    } else if (!queue.cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return false;
    }
    return takeFront(queue, message);
}

}  // namespace NOsAbstract
