// Indexing throughput and search latency on synthetic mail, through the public header.
// Prints one line per measurement; run it on a quiet machine and compare runs of the
// same build.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "quarnix.h"
#include "synthetic_mail.h"

namespace {

using bench::Clock;
using bench::ascii;
using bench::secondsSince;

// The peak over the whole life of the process, so it includes the generated mails and never falls
// again. Linux gives ru_maxrss in KiB, hence no conversion.
long maxRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const int documents = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int searches = argc > 2 ? std::atoi(argv[2]) : 500;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarnix-bench-XXXXXX";
    if (!mkdtemp(&pattern[0])) return 1;
    const std::string data = pattern;
    // Throttle=0 so that the figures show the engine's speed without its pauses.
    bench::writeConf(data, "Throttle=0\nLogConsole=0\nBackendTaskSize=1000\nCopyDeltaSize=51200\n");

    std::list<QuarnAccount> accounts{QuarnAccount(u"bench", ascii(data + "/bench"))};
    QuarnIndex index(accounts);
    if (int rc = index.init(ascii(data), 0)) {
        std::fprintf(stderr, "init failed: %d\n", rc);
        return 1;
    }
    bench::TextMaker text(42);

    // Both times below count from here, so applied includes accepted, and both include generating
    // the mails.
    auto start = Clock::now();
    std::list<QuarnDocument> batch;
    for (int i = 0; i < documents; ++i) {
        batch.push_back(text.mail(i));
        // The second condition sends the last, partly filled list: 250 documents go out as 100,
        // 100 and 50.
        if (batch.size() == 100 || i + 1 == documents) {
            if (int rc = index.insert(u"bench", u"mail", batch)) std::fprintf(stderr, "insert: %d\n", rc);
            batch.clear();
        }
    }
    double accepted = secondsSince(start);
    // insert returns before the worker has applied the documents, so the searches must wait here
    // to run on the full index.
    if (!index.waitUntilApplied(600000)) std::fprintf(stderr, "not applied in time\n");
    double applied = secondsSince(start);
    std::printf("insert  %d docs: accepted in %.2f s, applied in %.2f s (%.0f docs/s)\n", documents, accepted,
                applied, documents / applied);

    struct Kind {
        const char* name;
        QuerySyntaxOp op;
        int words;
    } kinds[] = {{"one word", O_AND, 1}, {"two words AND", O_AND, 2}, {"three words OR", O_OR, 3}};
    for (const Kind& kind : kinds) {
        long hits = 0;
        auto begin = Clock::now();
        for (int i = 0; i < searches; ++i) {
            // The words come from the same TextMaker that wrote the mails. Drawing them is part of
            // the timed loop.
            QuarnQuerySyntax root(kind.op, QuarnField(u"body", ascii(text.sentence(kind.words))));
            QuarnQuery query(root);
            // Asks for 50 hits at most, so the printed hits per query are not the total number of
            // matches.
            query.setTop(50);
            QuarnHits result;
            index.search(u"bench", u"mail", query, result);
            hits += result.size();
        }
        double total = secondsSince(begin);
        // Seconds for the whole loop become milliseconds per query: 0.25 s for 500 searches print
        // as 0.500.
        std::printf("search  %-14s %6.3f ms/query  (%.1f hits/query)\n", kind.name, 1000.0 * total / searches,
                    static_cast<double>(hits) / searches);
    }
    std::printf("memory  max RSS %ld KiB\n", maxRssKiB());
    // The engine is shut down before its directory is deleted, because the index object itself
    // lives until main returns.
    index.unInit();
    std::filesystem::remove_all(data);
    return 0;
}
