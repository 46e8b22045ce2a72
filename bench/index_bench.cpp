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
#include <fstream>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "quarnix.h"

namespace {

using Clock = std::chrono::steady_clock;

std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void writeConf(const std::string& data) {
    std::filesystem::create_directories(data + "/conf");
    std::ofstream(data + "/conf/quarnix.ini") << "[QUARNIX]\nThrottle=0\nLogConsole=0\n"
                                                 "BackendTaskSize=1000\nCopyDeltaSize=51200\n[Schema]\nTables=mail\n";
    std::ofstream(data + "/conf/mail.ini") << "[Table]\nName=mail\nField=id,subject,body,date\nPrimaryKey=id\n"
                                              "Index=id,subject,body\nSegment=subject,body\nReturn=id\n"
                                              "Sort=date\nRange=date\n";
}

// Words drawn from a fixed vocabulary with a skewed distribution, as in real text.
class TextMaker {
public:
    explicit TextMaker(unsigned seed) : m_random(seed) {
        const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "qua", "bri", "dol"};
        for (int i = 0; i < 4000; ++i) {
            std::string word;
            int n = 1 + i % 4;
            for (int k = 0; k < n; ++k) word += syllables[(i * 7 + k * 5 + i / 12) % 12];
            m_words.push_back(word);
        }
    }
    std::string sentence(int words) {
        std::string out;
        std::geometric_distribution<int> pick(0.002);
        for (int i = 0; i < words; ++i) {
            if (i) out += ' ';
            out += m_words[static_cast<size_t>(pick(m_random)) % m_words.size()];
        }
        return out;
    }

private:
    std::mt19937 m_random;
    std::vector<std::string> m_words;
};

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
    writeConf(data);

    std::list<QuarnAccount> accounts{QuarnAccount(u"bench", ascii(data + "/bench"))};
    QuarnIndex index(accounts);
    if (int rc = index.init(ascii(data), 0)) {
        std::fprintf(stderr, "init failed: %d\n", rc);
        return 1;
    }
    TextMaker text(42);

    auto start = Clock::now();
    std::list<QuarnDocument> batch;
    for (int i = 0; i < documents; ++i) {
        QuarnDocument doc;
        doc.addField(u"id", ascii("m" + std::to_string(i)));
        doc.addField(u"subject", ascii(text.sentence(6)));
        doc.addField(u"body", ascii(text.sentence(150)));
        doc.addField(u"date", ascii("2024" + std::to_string(1000 + i % 9000)));
        batch.push_back(doc);
        if (batch.size() == 100 || i + 1 == documents) {
            if (int rc = index.insert(u"bench", u"mail", batch)) std::fprintf(stderr, "insert: %d\n", rc);
            batch.clear();
        }
    }
    double accepted = secondsSince(start);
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
            QuarnQuerySyntax root(kind.op, QuarnField(u"body", ascii(text.sentence(kind.words))));
            QuarnQuery query(root);
            query.setTop(50);
            QuarnHits result;
            index.search(u"bench", u"mail", query, result);
            hits += result.size();
        }
        double total = secondsSince(begin);
        std::printf("search  %-14s %6.3f ms/query  (%.1f hits/query)\n", kind.name, 1000.0 * total / searches,
                    static_cast<double>(hits) / searches);
    }
    std::printf("memory  max RSS %ld KiB\n", maxRssKiB());
    index.unInit();
    std::filesystem::remove_all(data);
    return 0;
}
