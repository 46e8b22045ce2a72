// A normal-priority thread that runs steps for an idle-priority worker. A thread in the
// idle CPU policy runs only on time no other thread wants: on a busy machine it can sit
// for seconds between two time slices. Should it hold a lock that a host thread needs at
// that moment, the host waits as long. So every step of the worker that takes a lock the
// host's calls also take (the queue, the task log, the progress counts) runs here instead,
// while the worker waits; and so does a batch that has waited too long, so that the
// worker keeps a minimum share of the machine under load.
//
// Threads: one worker hands steps over, one at a time; the steps run on this thread in
// that order, each finished before run returns.
#ifndef QUARNIX_ENGINE_PRIORITY_HANDOFF_H
#define QUARNIX_ENGINE_PRIORITY_HANDOFF_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "os/io_policy.h"

class PriorityHandoff {
public:
    explicit PriorityHandoff(NOsAbstract::IoPolicy& io) : m_io(io) {}
    ~PriorityHandoff() { stop(); }
    PriorityHandoff(const PriorityHandoff&) = delete;
    PriorityHandoff& operator=(const PriorityHandoff&) = delete;

    // Starts the thread with the priority of the caller, which must still be normal. False
    // when it could not start: steps then run on the caller.
    bool start();
    void stop();
    // Runs step on the thread and returns its result; on the caller when not started.
    int run(const std::function<int()>& step);

private:
    void loop();

    NOsAbstract::IoPolicy& m_io;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    const std::function<int()>* m_step = nullptr;  // guarded by m_mutex
    bool m_done = false;                            // guarded by m_mutex
    bool m_stop = false;                            // guarded by m_mutex
    int m_result = 0;                               // guarded by m_mutex
    std::thread m_thread;
};

#endif
