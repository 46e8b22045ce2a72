// Synthetic mail for the benchmarks: a data directory with a mail table, and documents
// whose words follow a skewed distribution, as in real text.
#ifndef QUARNIX_BENCH_SYNTHETIC_MAIL_H
#define QUARNIX_BENCH_SYNTHETIC_MAIL_H

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "quarnix.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// settings: lines for the [QUARNIX] section, each ending in "\n".
inline void writeConf(const std::string& data, const std::string& settings) {
    std::filesystem::create_directories(data + "/conf");
    std::ofstream(data + "/conf/quarnix.ini") << "[QUARNIX]\n" << settings << "[Schema]\nTables=mail\n";
    std::ofstream(data + "/conf/mail.ini") << "[Table]\nName=mail\nField=id,subject,body,date\nPrimaryKey=id\n"
                                              "Index=id,subject,body\nSegment=subject,body\nReturn=id\n"
                                              "Sort=date\nRange=date\n";
}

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
    // Mail number i: a six-word subject and a 150-word body.
    QuarnDocument mail(int i) {
        QuarnDocument doc;
        doc.addField(u"id", ascii("m" + std::to_string(i)));
        doc.addField(u"subject", ascii(sentence(6)));
        doc.addField(u"body", ascii(sentence(150)));
        doc.addField(u"date", ascii("2024" + std::to_string(1000 + i % 9000)));
        return doc;
    }

private:
    std::mt19937 m_random;
    std::vector<std::string> m_words;
};

}  // namespace bench

#endif
