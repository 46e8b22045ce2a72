// How politely the worker indexes: documents per second under each Throttle mode on an
// otherwise idle machine, then the throughput of a CPU-bound foreground load on every core
// with and without the engine indexing beside it, and how long the host's own writes take
// meanwhile. Everything runs side by side in one process, so the ratios hold on a shared
// machine even when the absolute figures drift.
//
//   background_bench [documents] [window seconds] [foreground threads] [rounds]
//
// Throttle=1 indexes some 40 documents a second, so it gets at most 500 documents on the
// idle machine; its rate hardly depends on the count.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "quarnix.h"
#include "synthetic_mail.h"

namespace {

using bench::Clock;
using bench::ascii;
using bench::secondsSince;

struct Mode {
    const char* label;
    const char* setting;  // the Throttle line, or "" for the default
};

const Mode kModes[] = {{"default", ""}, {"Throttle=1", "Throttle=1\n"}, {"Throttle=0", "Throttle=0\n"}};
constexpr int kModeCount = 3;
constexpr int kPausedDocuments = 500;

std::string makeDataDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarnix-polite-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

// A fresh data directory, removed at the end.
class DataDir {
public:
    DataDir() : m_path(makeDataDir()) {}
    ~DataDir() { std::filesystem::remove_all(m_path); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// One engine on a data directory with the host's defaults but for settings.
class Engine {
public:
    Engine(const DataDir& data, const std::string& settings)
        : m_index({QuarnAccount(u"bench", ascii(data.path() + "/bench"))}) {
        bench::writeConf(data.path(), settings + "LogConsole=0\n");
        if (int rc = m_index.init(ascii(data.path()), 0)) {
            std::fprintf(stderr, "init failed: %d\n", rc);
            std::exit(1);
        }
    }
    ~Engine() { m_index.unInit(); }
    // One call per mail, as a mail client hands them over; returns seconds per call.
    double insert(bench::TextMaker& text, int first, int count) {
        const auto start = Clock::now();
        for (int i = first; i < first + count; ++i) {
            if (int rc = m_index.insert(u"bench", u"mail", text.mail(i))) std::fprintf(stderr, "insert: %d\n", rc);
        }
        return secondsSince(start) / count;
    }
    QuarnIndex& index() { return m_index; }
    void waitUntilReady() {
        while (!m_index.isReady()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    QuarnIndex m_index;
};

// Mails accepted into the task log but not applied: the worker holds off while the free
// space is below DiskFreeSize, here far more than any disk has, and the next engine on
// the directory finds them waiting.
void acceptWithoutApplying(const DataDir& data, bench::TextMaker& text, int documents) {
    Engine engine(data, "Throttle=0\nDiskFreeSize=2000000000\n");
    engine.insert(text, 0, documents);
}

// Busy threads at normal priority, counting rounds of integer work.
class Foreground {
public:
    explicit Foreground(int threads) {
        for (int t = 0; t < threads; ++t) {
            m_threads.emplace_back([this, t] {
                uint64_t x = 0x9e3779b97f4a7c15ull + static_cast<uint64_t>(t);
                uint64_t rounds = 0;
                while (!m_stop.load(std::memory_order_relaxed)) {
                    for (int i = 0; i < 20000; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
                    ++rounds;
                }
                m_rounds += rounds + (x == 0);
            });
        }
    }
    // Rounds per second over the foreground's whole life.
    double stop() {
        m_stop = true;
        for (std::thread& thread : m_threads) thread.join();
        return static_cast<double>(m_rounds.load()) / secondsSince(m_start);
    }

private:
    const Clock::time_point m_start = Clock::now();
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_rounds{0};
    std::vector<std::thread> m_threads;
};

double foregroundAlone(int threads, double seconds) {
    Foreground load(threads);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return load.stop();
}

struct LoadedRun {
    double foreground = 0;  // rounds per second
    double window = 0;      // seconds the foreground ran beside the indexing
    bool finished = false;  // whether every document was applied within the window
    std::vector<double> writeMs;
};

// The documents are accepted first; once the engine has recovered them, the foreground
// runs while the worker applies them, until they are all applied or the window ends.
// Meanwhile the host writes one more mail every 100 ms and times each call.
LoadedRun foregroundBesideIndexing(const Mode& mode, int documents, int threads, double seconds) {
    DataDir data;
    bench::TextMaker text(7);
    acceptWithoutApplying(data, text, documents);
    LoadedRun run;
    Engine engine(data, mode.setting);
    engine.waitUntilReady();
    Foreground load(threads);
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    for (int extra = documents; Clock::now() < end; ++extra) {
        run.writeMs.push_back(1000.0 * engine.insert(text, extra, 1));
        if (engine.index().waitUntilApplied(100)) {
            run.finished = true;
            break;
        }
    }
    run.window = secondsSince(start);
    run.foreground = load.stop();
    return run;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

std::string range(const std::vector<double>& values, const char* format) {
    char low[32], mid[32], high[32];
    std::snprintf(low, sizeof low, format, percentile(values, 0));
    std::snprintf(mid, sizeof mid, format, percentile(values, 0.5));
    std::snprintf(high, sizeof high, format, percentile(values, 1));
    return std::string(mid) + " [" + low + " .. " + high + "]";
}

// Documents per second from the first insert call until all are applied.
double indexingRate(const Mode& mode, int documents, double& msPerCall) {
    DataDir data;
    Engine engine(data, mode.setting);
    engine.waitUntilReady();
    bench::TextMaker text(42);
    const auto start = Clock::now();
    msPerCall = 1000.0 * engine.insert(text, 0, documents);
    if (!engine.index().waitUntilApplied(3600000)) std::fprintf(stderr, "not applied in time\n");
    return documents / secondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int documents = argc > 1 ? std::atoi(argv[1]) : 2000;
    const double window = argc > 2 ? std::atof(argv[2]) : 4.0;
    const int threads = argc > 3 ? std::atoi(argv[3]) : static_cast<int>(std::thread::hardware_concurrency());
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;

    // Per mode, one figure a round; the modes take turns within each round.
    std::vector<double> rate[kModeCount], callMs[kModeCount], ratio, foreground[kModeCount], hostMs[kModeCount],
        hostMaxMs[kModeCount];
    int finished[kModeCount] = {};
    for (int round = 0; round < rounds; ++round) {
        double rates[kModeCount];
        for (int k = 0; k < kModeCount; ++k) {
            const int m = (round + k) % kModeCount;
            const int count = m == 1 ? std::min(documents, kPausedDocuments) : documents;
            double ms = 0;
            rates[m] = indexingRate(kModes[m], count, ms);
            rate[m].push_back(rates[m]);
            callMs[m].push_back(ms);
        }
        ratio.push_back(rates[0] / rates[2]);
        for (int k = 0; k < kModeCount; ++k) {
            const int m = (round + k) % kModeCount;
            // Alone just before and after, so that drift of the shared machine cancels out.
            const double before = foregroundAlone(threads, window);
            const LoadedRun run = foregroundBesideIndexing(kModes[m], documents, threads, window);
            const double alone = (before + foregroundAlone(threads, window)) / 2;
            foreground[m].push_back(run.foreground / alone);
            hostMs[m].push_back(percentile(run.writeMs, 0.5));
            hostMaxMs[m].push_back(percentile(run.writeMs, 1));
            finished[m] += run.finished;
        }
        std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }

    std::printf("idle machine, one insert call per mail (%d mails; Throttle=1: %d), median [min .. max] of %d rounds\n",
                documents, std::min(documents, kPausedDocuments), rounds);
    for (int m = 0; m < kModeCount; ++m) {
        std::printf("  %-10s %s docs/s   %s ms per insert call\n", kModes[m].label, range(rate[m], "%.0f").c_str(),
                    range(callMs[m], "%.2f").c_str());
    }
    std::printf("  default / Throttle=0: %s\n", range(ratio, "%.2f").c_str());
    std::printf("%d busy foreground threads beside %d mails being applied, for up to %.1f s\n", threads, documents,
                window);
    for (int m = 0; m < kModeCount; ++m) {
        std::printf("  %-10s foreground %s of alone; host insert median %s ms, max %s ms; finished in %d of %d\n",
                    kModes[m].label, range(foreground[m], "%.3f").c_str(), range(hostMs[m], "%.2f").c_str(),
                    range(hostMaxMs[m], "%.1f").c_str(), finished[m], rounds);
    }
    return 0;
}
