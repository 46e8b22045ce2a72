// Indexing beside searches: throughput of the worker and latency of small lookups with 8
// threads searching non-stop, each against the same measurement without the other load,
// in one run. Two accounts start from the same records, so the loaded and the idle
// indexing write into databases of the same size.
//   build/bin/search_load_bench [base documents] [documents per round] [rounds]
#include <sys/stat.h>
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

using bench::ascii;
using bench::Clock;
using bench::secondsSince;

constexpr int kSearchThreads = 8;

// Inserts count records numbered from first, in lists of 100, and waits until all are
// applied; documents per second.
double indexRecords(QuarnIndex& index, const std::u16string& account, int first, int count, unsigned seed) {
    bench::TextMaker text(seed);
    const auto start = Clock::now();
    std::list<QuarnDocument> batch;
    for (int i = first; i < first + count; ++i) {
        batch.push_back(text.mail(i));
        if (batch.size() == 100 || i + 1 == first + count) {
            if (int rc = index.insert(account, u"mail", batch)) std::fprintf(stderr, "insert: %d\n", rc);
            batch.clear();
        }
    }
    if (!index.waitUntilApplied(600000)) std::fprintf(stderr, "not applied in time\n");
    return count / secondsSince(start);
}

struct Latency {
    double meanMs = 0;
    double p95Ms = 0;
    long searches = 0;
};

// kSearchThreads threads search account with one-word lookups (top 10) until stop is set.
class SearchLoad {
public:
    SearchLoad(QuarnIndex& index, std::u16string account) : m_index(index), m_account(std::move(account)) {}

    void start() {
        m_stop = false;
        m_samples.assign(kSearchThreads, {});
        for (int t = 0; t < kSearchThreads; ++t) {
            m_threads.emplace_back([this, t] {
                bench::TextMaker text(1000 + t);
                while (!m_stop) {
                    QuarnQuery query(QuarnQuerySyntax(O_AND, QuarnField(u"body", ascii(text.sentence(1)))));
                    query.setTop(10);
                    QuarnHits hits;
                    const auto begin = Clock::now();
                    if (int rc = m_index.search(m_account, u"mail", query, hits)) std::fprintf(stderr, "search: %d\n", rc);
                    m_samples[t].push_back(1000.0 * secondsSince(begin));
                }
            });
        }
    }

    Latency stop() {
        m_stop = true;
        for (std::thread& thread : m_threads) thread.join();
        m_threads.clear();
        std::vector<double> all;
        for (const auto& samples : m_samples) all.insert(all.end(), samples.begin(), samples.end());
        Latency result;
        if (all.empty()) return result;
        std::sort(all.begin(), all.end());
        double sum = 0;
        for (double ms : all) sum += ms;
        result.meanMs = sum / all.size();
        result.p95Ms = all[all.size() * 95 / 100];
        result.searches = static_cast<long>(all.size());
        return result;
    }

private:
    QuarnIndex& m_index;
    std::u16string m_account;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
    std::vector<std::vector<double>> m_samples;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int base = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int perRound = argc > 2 ? std::atoi(argv[2]) : 3000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarnix-load-bench-XXXXXX";
    if (!mkdtemp(&pattern[0])) return 1;
    const std::string data = pattern;
    bench::writeConf(data, "Throttle=0\nLogConsole=0\nBackendTaskSize=1000\nCopyDeltaSize=51200\n");

    std::list<QuarnAccount> accounts{QuarnAccount(u"idle", ascii(data + "/idle")),
                                     QuarnAccount(u"busy", ascii(data + "/busy"))};
    QuarnIndex index(accounts);
    if (int rc = index.init(ascii(data), 0)) {
        std::fprintf(stderr, "init failed: %d\n", rc);
        return 1;
    }
    indexRecords(index, u"idle", 0, base, 42);
    indexRecords(index, u"busy", 0, base, 42);

    // Each round measures both sides within seconds of each other; the median of the
    // rounds' ratios is the figure, since a shared machine's load drifts between rounds.
    std::vector<double> indexRatios;
    std::vector<double> meanRatios;
    std::vector<double> p95Ratios;
    int next = base;
    for (int round = 0; round < rounds; ++round) {
        // Indexing alone, into the account nobody searches.
        const double idleRate = indexRecords(index, u"idle", next, perRound, 7 + round);

        // Searches alone, for about as long as an indexing round takes.
        SearchLoad load(index, u"busy");
        load.start();
        std::this_thread::sleep_for(std::chrono::duration<double>(perRound / idleRate));
        const Latency quiet = load.stop();

        // Both at once, on the searched account.
        load.start();
        const double busyRate = indexRecords(index, u"busy", next, perRound, 7 + round);
        const Latency loaded = load.stop();
        next += perRound;

        std::printf("round %d: indexing %.0f docs/s idle, %.0f with searches; lookups %.3f ms idle (%ld), %.3f ms "
                    "while indexing (%ld)\n",
                    round + 1, idleRate, busyRate, quiet.meanMs, quiet.searches, loaded.meanMs, loaded.searches);
        indexRatios.push_back(busyRate / idleRate);
        meanRatios.push_back(loaded.meanMs / quiet.meanMs);
        p95Ratios.push_back(loaded.p95Ms / quiet.p95Ms);
    }
    std::printf("indexing with %d threads searching: %.2f x idle (goal >= 0.9)\n", kSearchThreads,
                median(indexRatios));
    std::printf("lookup latency while indexing: mean %.2f x idle, p95 %.2f x idle (goal <= 1.2)\n",
                median(meanRatios), median(p95Ratios));
    index.unInit();
    std::filesystem::remove_all(data);
    return 0;
}
