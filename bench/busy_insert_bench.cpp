// A host's inserts on a machine whose every core is busy: the latency of single inserts
// (p50, p99, max) while the worker indexes a steady stream beside them, Throttle=idle
// beside Throttle=off, and how much of the stream the worker applied in the window. Both
// modes run in one process, round by round, so the comparison holds on a shared machine.
// The goal for Throttle=idle: p99 at most 20 ms and max at most 100 ms.
//
//   busy_insert_bench [window seconds] [rounds] [busy threads]
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "quarnix.h"
#include "synthetic_mail.h"

namespace {

using bench::Clock;
using bench::ascii;

// Returns the path of a new directory, which runMode deletes at its end. mkdtemp overwrites the
// X's in place, so the template has to be a writable string and holds the final name afterwards.
// An unset or empty TMPDIR falls back to /tmp.
std::string makeDataDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarnix-busy-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

struct Run {
    std::vector<double> ms;  // one per single insert
    // Stream documents whose insert returned 0; the timed single inserts are not counted here.
    int queued = 0;
    // An estimate from countApplied's samples, at most queued.
    int applied = 0;
};

// Every core busy with integer work at normal priority for the life of the object.
class Busy {
public:
    explicit Busy(int threads) {
        for (int t = 0; t < threads; ++t) {
            m_threads.emplace_back([this, t] {
                uint64_t x = 0x9e3779b97f4a7c15ull + static_cast<uint64_t>(t);
                while (!m_stop.load(std::memory_order_relaxed)) {
                    // A long batch between two looks at the flag keeps the thread computing;
                    // stopping waits for the current batch to end.
                    for (int i = 0; i < 20000; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
                }
                // Using the result keeps the compiler from dropping the loop as dead code.
                m_sink += x == 0;
            });
        }
    }
    // The flag must be set before the joins, or the threads would never leave their loops.
    ~Busy() {
        m_stop = true;
        for (std::thread& thread : m_threads) thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sink{0};
    std::vector<std::thread> m_threads;
};

// Looks up every 97th stream id and lets each one found stand for 97 documents, which needs far
// fewer searches than a full count. With 200 queued it tries m0, m97 and m194: all three found
// give 291, cut to 200, while the first two alone give 194. A failed search counts as not applied.
int countApplied(QuarnIndex& index, int queued) {
    int applied = 0;
    for (int i = 0; i < queued; i += 97) {
        QuarnQuery query(QuarnQuerySyntax(QuarnField(u"id", ascii("m" + std::to_string(i)))));
        QuarnHits hits;
        if (index.search(u"bench", u"mail", query, hits) == 0 && hits.size() > 0) applied += 97;
    }
    return std::min(applied, queued);
}

// Measures one mode on a fresh directory. The inner block ends the busy threads and destroys the
// index before the directory is removed.
Run runMode(const char* throttle, double seconds, int busyThreads, unsigned seed) {
    const std::string data = makeDataDir();
    Run run;
    {
        bench::writeConf(data, std::string("Throttle=") + throttle + "\nLogConsole=0\nDiskFreeSize=1\n");
        QuarnIndex index({QuarnAccount(u"bench", ascii(data + "/bench"))});
        if (int rc = index.init(ascii(data), 0)) {
            std::fprintf(stderr, "init failed: %d\n", rc);
            std::exit(1);
        }
        // Comes before the busy threads start, so that work left over from init neither competes
        // with them nor falls into the window.
        index.waitUntilApplied(20000);
        bench::TextMaker text(seed);
        std::vector<QuarnDocument> singles;
        // Made in advance, so that generating text takes no time from the window. Numbering from
        // 1000000 keeps them apart from the stream, which counts from 0 and is what countApplied
        // looks up. With the 10 ms pause after each insert, 4000 last for at least 40 s; the loop
        // below also ends when they run out.
        for (int i = 0; i < 4000; ++i) singles.push_back(text.mail(1000000 + i));
        Busy busy(busyThreads);
        std::atomic<bool> stop{false};
        std::atomic<int> queued{0};
        // The stream the worker indexes meanwhile: lists of 20, one every 50 ms.
        std::thread stream([&] {
            bench::TextMaker streamText(seed + 1);
            int next = 0;
            while (!stop) {
                std::list<QuarnDocument> list;
                for (int k = 0; k < 20; ++k) list.push_back(streamText.mail(next++));
                // Only accepted lists count, since queued is the base of the applied share.
                if (index.insert(u"bench", u"mail", list) == 0) queued += 20;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        size_t i = 0;
        while (Clock::now() < end && i < singles.size()) {
            // The clock covers the insert call alone, not the error message or the pause. A failed
            // call's time is kept as a sample too.
            const auto start = Clock::now();
            const int rc = index.insert(u"bench", u"mail", singles[i++]);
            run.ms.push_back(bench::secondsSince(start) * 1000);
            if (rc != 0) std::fprintf(stderr, "insert: %d\n", rc);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop = true;
        // The thread uses index, stop and queued by reference and may still be inside an insert,
        // so it must end before queued is read and before those locals go away.
        stream.join();
        run.queued = queued;
        // There is no waitUntilApplied before this: the share should show how far the worker got
        // beside the load, and the busy threads are still running here.
        run.applied = countApplied(index, queued);
        index.unInit();
    }
    std::filesystem::remove_all(data);
    return run;
}

// Takes a copy because it sorts. The empty check also keeps size() - 1 from wrapping around.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Adding 0.5 rounds to the nearest rank: for ten samples p99 gives 8.91 + 0.5, so index 9, the
    // largest.
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[at];
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 4;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // hardware_concurrency may return 0 when the count is unknown.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Twice the cores but at least 15: 4 cores get 15 threads, 16 cores get 32.
    const int busyThreads = argc > 3 ? std::atoi(argv[3]) : std::max(15, 2 * cores);
    std::printf("%d cores, %d busy threads, %.1f s windows, %d rounds\n", cores, busyThreads, seconds, rounds);
    std::printf("%-14s %5s %8s %8s %8s %10s\n", "mode", "round", "p50 ms", "p99 ms", "max ms", "applied");
    // The order matters: index 0 is idle and 1 is off in the arrays below and in the closing
    // ratio.
    const char* modes[] = {"idle", "off"};
    std::vector<double> p99[2], worst[2], share[2];
    for (int round = 0; round < rounds; ++round) {
        for (int m = 0; m < 2; ++m) {
            // Both modes of a round get the same seed, and the next round another one.
            const Run run = runMode(modes[m], seconds, busyThreads, 7u + static_cast<unsigned>(round));
            const double applied = run.queued > 0 ? 100.0 * run.applied / run.queued : 0;
            p99[m].push_back(percentile(run.ms, 0.99));
            worst[m].push_back(percentile(run.ms, 1.0));
            share[m].push_back(applied);
            std::printf("Throttle=%-5s %5d %8.2f %8.2f %8.2f %9.0f%%\n", modes[m], round, percentile(run.ms, 0.5),
                        p99[m].back(), worst[m].back(), applied);
        }
    }
    for (int m = 0; m < 2; ++m) {
        std::printf("Throttle=%-5s p99 %.2f..%.2f ms, max %.2f..%.2f ms, applied %.0f..%.0f%% of the stream\n", modes[m],
                    *std::min_element(p99[m].begin(), p99[m].end()), *std::max_element(p99[m].begin(), p99[m].end()),
                    *std::min_element(worst[m].begin(), worst[m].end()),
                    *std::max_element(worst[m].begin(), worst[m].end()),
                    *std::min_element(share[m].begin(), share[m].end()),
                    *std::max_element(share[m].begin(), share[m].end()));
    }
    // The middle round's p99 per mode, so one disturbed round out of three does not decide the
    // ratio.
    const double idleP99 = percentile(p99[0], 0.5), offP99 = percentile(p99[1], 0.5);
    std::printf("median p99 idle/off: %.2f (goal for idle: p99 <= 20 ms, max <= 100 ms)\n",
                offP99 > 0 ? idleP99 / offP99 : 0);
    return 0;
}
