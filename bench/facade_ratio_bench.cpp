// Two ratios of the facade, each measured side by side in one run so that drift of a
// shared machine strikes both sides alike:
//   - a search with a query chain of depth 1,000 against one of depth 100 (the conversion
//     of the public tree is linear when this stays at most 10; a quadratic one gives ~100);
//   - a key lookup through a reader engine against the same lookup through the owner
//     (goal: at most 1.5);
//   - the owner's key lookup against the same lookup with the search library alone on the
//     same index (one open database, the same term, weighting and data reads): what a
//     search costs through the facade beyond the library's own work.
// Prints the median of each side, the spread (10th to 90th percentile) and the ratio.
//
//   build/bin/facade_ratio_bench [rounds] [documents]      (default: 200 2000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <xapian.h>

#include "e2e/e2e_fixture.h"
#include "quarnix.h"
#include "support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using e2e::w;

struct Spread {
    double p10, median, p90;
};

Spread spreadOf(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1))]; };
    return Spread{at(0.1), at(0.5), at(0.9)};
}


// Microseconds of one search; exits when the search fails or finds nothing.
double timedSearch(QuarnIndex& index, const QuarnQuery& query) {
    QuarnHits hits;
    const auto start = Clock::now();
    const int ret = index.search(w("a1"), w("mail"), query, hits);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (ret != 0 || hits.size() == 0) {
        std::fprintf(stderr, "search failed: %d, %d hits\n", ret, hits.size());
        std::exit(1);
    }
    return us;
}

// The same lookup as the facade's, with the library alone: microseconds; exits when it
// finds nothing.
double timedBareLookup(const Xapian::Database& db, const std::string& id) {
    const auto start = Clock::now();
    Xapian::Enquire enquiry(db);
    enquiry.set_weighting_scheme(Xapian::BoolWeight());
    enquiry.set_docid_order(Xapian::Enquire::ASCENDING);
    enquiry.set_query(Xapian::Query("mail_id" + id));
    const Xapian::MSet matches = enquiry.get_mset(0, 100000);
    std::vector<std::string> data;
    for (Xapian::MSetIterator it = matches.begin(); it != matches.end(); ++it) data.push_back(it.get_document().get_data());
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (data.empty()) {
        std::fprintf(stderr, "bare lookup of %s found nothing\n", id.c_str());
        std::exit(1);
    }
    return us;
}

void report(const char* name, const Spread& s) {
    std::printf("  %-22s median %10.1f us  (p10 %10.1f, p90 %10.1f)\n", name, s.median, s.p10, s.p90);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    const int documents = argc > 2 ? std::atoi(argv[2]) : 2000;
    testsupport::TempDir dir;
    e2e::writeConf(dir.path());
    QuarnIndex owner(e2e::accounts({{"a1", dir.path() + "/a1"}}));
    if (owner.init(dir.widePath(), 0) != 0) return 1;
    std::list<QuarnDocument> batch;
    for (int i = 0; i < documents; ++i) batch.push_back(e2e::mail(std::to_string(i), "subject", "body"));
    if (owner.insert(w("a1"), w("mail"), batch) != 0 || !owner.waitUntilApplied(600000)) return 1;
    QuarnIndex reader(e2e::accounts({{"a1", dir.path() + "/a1"}}));
    if (reader.initReader(dir.widePath()) != 0) return 1;

    const QuarnQuery shallow = e2e::chainQuery(100);
    const QuarnQuery deep = e2e::chainQuery(1000);
    std::vector<double> shallowUs, deepUs, ownerUs, readerUs;
    for (int round = 0; round < rounds; ++round) {
        shallowUs.push_back(timedSearch(owner, shallow));
        deepUs.push_back(timedSearch(owner, deep));
        const QuarnQuery key = e2e::query("id", std::to_string(round % documents));
        ownerUs.push_back(timedSearch(owner, key));
        readerUs.push_back(timedSearch(reader, key));
    }
    const Spread s100 = spreadOf(shallowUs), s1000 = spreadOf(deepUs);
    const Spread so = spreadOf(ownerUs), sr = spreadOf(readerUs);
    std::printf("query depth, %d rounds on %d documents:\n", rounds, documents);
    report("depth 100", s100);
    report("depth 1000", s1000);
    std::printf("  ratio depth 1000 / depth 100: %.2f (linear: at most 10)\n", s1000.median / s100.median);
    std::printf("key lookup:\n");
    report("owner", so);
    report("reader", sr);
    std::printf("  ratio reader / owner: %.2f (goal <= 1.5)\n", sr.median / so.median);

    // Alone, not beside the deep queries above, so that both sides find the same blocks
    // in the caches.
    const Xapian::Database bare(dir.path() + "/a1/index");
    std::vector<double> facadeUs, bareUs;
    for (int round = 0; round < 10 * rounds; ++round) {
        const std::string id = std::to_string(round % documents);
        facadeUs.push_back(timedSearch(owner, e2e::query("id", id)));
        bareUs.push_back(timedBareLookup(bare, id));
    }
    const Spread sf = spreadOf(facadeUs), sb = spreadOf(bareUs);
    std::printf("key lookup, the facade's own cost:\n");
    report("owner (QuarnIndex)", sf);
    report("search library alone", sb);
    std::printf("  ratio owner / library alone: %.2f\n", sf.median / sb.median);
    reader.unInit();
    owner.unInit();
    return 0;
}
