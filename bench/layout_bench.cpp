// The two term layouts side by side, with SQLite FTS5 and its trigram tokenizer as the
// reference when the bench was built with SQLite: the same synthetic mail indexed by each
// in one run, then the same queries, per kind (rare, mid-frequency and common word, AND
// of two, OR of three, phrase of two; top 10 and top 1000) and a date-sorted top 10 over
// a date range (the reference with an index on the date). Each kind runs in interleaved
// rounds; the median of the rounds is printed with their spread (lowest-highest), and
// the ratios of the medians. Also index sizes and indexing speed, and whether both
// layouts gave the same hits.
//
//   layout_bench [documents=20000] [queries per kind=200] [mail directory] [rounds=7] [kinds]
//
// kinds: run only the kinds whose name holds this text ("top 10", "sorted").
//
// With a mail directory the documents are its files (read again from the first when
// there are fewer) in place of the synthetic mail.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <xapian.h>

#include "quarnix.h"
#include "support/reference_layout.h"

#ifdef QUARNIX_BENCH_FTS5
#include <sqlite3.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Bytes as Latin-1 units: every mail converts, and each store sees the same characters.
std::u16string ascii(const std::string& s) {
    std::u16string out;
    for (unsigned char c : s) out += static_cast<char16_t>(c);
    return out;
}
std::string latin1ToUtf8(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

uint64_t directoryBytes(const std::string& path) {
    uint64_t total = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec)) total += it->file_size(ec);
    }
    return total;
}

// Words of random letters (English letter frequencies) drawn from a vocabulary of
// 50,000 with Zipf's distribution, as in real text: a few words in every mail, most in
// a handful.
class TextMaker {
public:
    explicit TextMaker(unsigned seed) : m_random(seed) {
        const std::string letters = "eeeeeeeeeeeetttttttttaaaaaaaaoooooooiiiiiiinnnnnnnsssssshhhhhhrrrrrrddddllllcccuuummwwffggyyppbbvk";
        std::uniform_int_distribution<size_t> letter(0, letters.size() - 1);
        std::uniform_int_distribution<int> length(2, 10);
        double total = 0;
        for (int rank = 1; rank <= 50000; ++rank) {
            std::string word;
            for (int n = length(m_random); n > 0; --n) word += letters[letter(m_random)];
            m_words.push_back(word);
            total += 1.0 / std::pow(rank, 1.07);
            m_cumulative.push_back(total);
        }
    }
    std::string sentence(int words) {
        std::string out;
        for (int i = 0; i < words; ++i) {
            if (i) out += ' ';
            out += commonWord();
        }
        return out;
    }
    std::string commonWord() {
        std::uniform_real_distribution<double> at(0, m_cumulative.back());
        const size_t rank = std::lower_bound(m_cumulative.begin(), m_cumulative.end(), at(m_random)) -
                            m_cumulative.begin();
        return m_words[std::min(rank, m_words.size() - 1)];
    }
    // A word from the far end of the distribution.
    std::string rareWord() {
        std::uniform_int_distribution<size_t> tail(5000, m_words.size() - 1);
        return m_words[tail(m_random)];
    }

private:
    std::mt19937 m_random;
    std::vector<std::string> m_words;
    std::vector<double> m_cumulative;
};

struct Mail {
    std::string id, subject, body, date;
};

// A query: its words, joined by AND or OR, and how many hits it asks for.
struct Query {
    std::vector<std::string> words;
    bool all = true;
    bool phrase = false;
    int top = 10;
    // A date-sorted list (newest first) of the mails of the date range, when dateBegin is set.
    std::string dateBegin, dateEnd;
};

struct Store {
    virtual ~Store() = default;
    virtual const char* name() const = 0;
    virtual bool index(const std::vector<Mail>& mails) = 0;
    virtual uint64_t bytes() const = 0;
    // Merges or optimises the index into its most compact form.
    virtual bool compact() = 0;
    virtual std::vector<std::string> search(const Query& query) = 0;
};

class QuarnixStore : public Store {
public:
    QuarnixStore(const std::string& root, const char* layout) : m_root(root), m_layout(layout) {
        std::filesystem::create_directories(root + "/conf");
        std::ofstream(root + "/conf/quarnix.ini")
            << "[QUARNIX]\nThrottle=0\nLogConsole=0\nBackendTaskSize=1000\nCopyDeltaSize=51200\nTermLayout=" << layout
            << "\n[Schema]\nTables=mail\n";
        std::ofstream(root + "/conf/mail.ini") << "[Table]\nName=mail\nField=id,subject,body,date\nPrimaryKey=id\n"
                                                  "Index=id,subject,body\nSegment=subject,body\nReturn=id\n"
                                                  "Sort=date\nRange=date\n";
        m_index = std::make_unique<QuarnIndex>(std::list<QuarnAccount>{QuarnAccount(u"bench", ascii(root + "/bench"))});
        m_ok = m_index->init(ascii(root), 0) == 0;
    }
    ~QuarnixStore() override { m_index->unInit(); }
    const char* name() const override { return m_layout; }

    bool index(const std::vector<Mail>& mails) override {
        if (!m_ok) return false;
        std::list<QuarnDocument> batch;
        for (size_t i = 0; i < mails.size(); ++i) {
            QuarnDocument doc;
            doc.addField(u"id", ascii(mails[i].id));
            doc.addField(u"subject", ascii(mails[i].subject));
            doc.addField(u"body", ascii(mails[i].body));
            doc.addField(u"date", ascii(mails[i].date));
            batch.push_back(doc);
            if (batch.size() == 100 || i + 1 == mails.size()) {
                if (m_index->insert(u"bench", u"mail", batch) != 0) return false;
                batch.clear();
            }
        }
        return m_index->waitUntilApplied(3600 * 1000);
    }
    uint64_t bytes() const override { return directoryBytes(m_root + "/bench/index"); }
    bool compact() override { return m_index->merge(u"bench") == 0; }

    std::vector<std::string> search(const Query& query) override {
        std::string value;
        for (const std::string& word : query.words) value += (value.empty() ? "" : " ") + word;
        QuarnQuery q;
        if (!query.words.empty()) {
            q = QuarnQuery(QuarnQuerySyntax(query.phrase ? O_PHRASE : query.all ? O_AND : O_OR,
                                            QuarnField(u"body", ascii(value))));
        }
        if (!query.dateBegin.empty()) {
            q.setRangeField(QuarnQryRngFld(u"date", ascii(query.dateBegin), ascii(query.dateEnd)));
            q.setSortField(QuarnQrySrtFld(u"date", true));
        }
        q.setTop(query.top);
        QuarnHits hits;
        std::vector<std::string> ids;
        if (m_index->search(u"bench", u"mail", q, hits) != 0) return ids;
        for (int i = 0; i < hits.size(); ++i) {
            const std::u16string text = hits.getDocReturnData(i);
            ids.emplace_back(text.begin(), text.end());
        }
        return ids;
    }

private:
    std::string m_root;
    const char* m_layout;
    std::unique_ptr<QuarnIndex> m_index;
    bool m_ok = false;
};

#ifdef QUARNIX_BENCH_FTS5
class Fts5Store : public Store {
public:
    explicit Fts5Store(const std::string& root) : m_path(root + "/fts5.db") {
        std::filesystem::create_directories(root);
        // The dates in a plain table with an index, as a mail client keeps them beside the text.
        m_ok = sqlite3_open(m_path.c_str(), &m_db) == SQLITE_OK &&
               exec("CREATE VIRTUAL TABLE mail USING fts5(id UNINDEXED, subject, body, tokenize='trigram')") &&
               exec("CREATE TABLE dates(id TEXT, date TEXT)") && exec("CREATE INDEX dates_date ON dates(date)");
    }
    ~Fts5Store() override { sqlite3_close(m_db); }
    const char* name() const override { return "fts5 trigram"; }

    bool index(const std::vector<Mail>& mails) override {
        if (!m_ok) return false;
        sqlite3_stmt* insert = nullptr;
        sqlite3_stmt* date = nullptr;
        if (sqlite3_prepare_v2(m_db, "INSERT INTO mail(id, subject, body) VALUES (?, ?, ?)", -1, &insert, nullptr) ||
            sqlite3_prepare_v2(m_db, "INSERT INTO dates(id, date) VALUES (?, ?)", -1, &date, nullptr))
            return false;
        bool ok = true;
        for (size_t i = 0; ok && i < mails.size(); ++i) {
            if (i % 100 == 0) ok = exec("BEGIN");
            const std::string subject = latin1ToUtf8(mails[i].subject);
            const std::string body = latin1ToUtf8(mails[i].body);
            sqlite3_bind_text(insert, 1, mails[i].id.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, subject.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, body.c_str(), -1, SQLITE_STATIC);
            ok = ok && sqlite3_step(insert) == SQLITE_DONE;
            sqlite3_reset(insert);
            sqlite3_bind_text(date, 1, mails[i].id.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(date, 2, mails[i].date.c_str(), -1, SQLITE_STATIC);
            ok = ok && sqlite3_step(date) == SQLITE_DONE;
            sqlite3_reset(date);
            if (ok && (i % 100 == 99 || i + 1 == mails.size())) ok = exec("COMMIT");
        }
        sqlite3_finalize(insert);
        sqlite3_finalize(date);
        return ok;
    }
    uint64_t bytes() const override { return std::filesystem::file_size(m_path); }
    bool compact() override { return exec("INSERT INTO mail(mail) VALUES('optimize')") && exec("VACUUM"); }

    std::vector<std::string> search(const Query& query) override {
        std::vector<std::string> ids;
        sqlite3_stmt* select = nullptr;
        if (!query.dateBegin.empty()) {
            if (sqlite3_prepare_v2(m_db, "SELECT id FROM dates WHERE date BETWEEN ? AND ? ORDER BY date DESC LIMIT ?",
                                   -1, &select, nullptr))
                return ids;
            sqlite3_bind_text(select, 1, query.dateBegin.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(select, 2, query.dateEnd.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(select, 3, query.top);
        } else {
            std::string match;
            if (query.phrase) {
                std::string phrase;
                for (const std::string& word : query.words) phrase += (phrase.empty() ? "" : " ") + word;
                match = "body:\"" + phrase + "\"";
            }
            for (size_t w = 0; !query.phrase && w < query.words.size(); ++w) {
                if (!match.empty()) match += query.all ? " AND " : " OR ";
                match += "body:\"" + query.words[w] + "\"";
            }
            if (sqlite3_prepare_v2(m_db, "SELECT id FROM mail WHERE mail MATCH ? ORDER BY rowid LIMIT ?", -1, &select,
                                   nullptr))
                return ids;
            sqlite3_bind_text(select, 1, match.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(select, 2, query.top);
        }
        while (sqlite3_step(select) == SQLITE_ROW) {
            ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
        }
        sqlite3_finalize(select);
        return ids;
    }

private:
    bool exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    std::string m_path;
    sqlite3* m_db = nullptr;
    bool m_ok = false;
};
#endif

// Mail i of count, as a mail client stores dates: "YYYY-MM-DD HH:MM:SS", over nine years
// from 2016 in the order of i, a few a day.
std::string dateOf(int i, int count) {
    const std::time_t start = 1451606400;  // 2016-01-01 00:00:00 UTC
    const double span = 9 * 365.25 * 86400;
    const std::time_t at = start + static_cast<std::time_t>(span * i / std::max(count, 1)) + (i * 7919) % 3600;
    std::tm parts{};
    gmtime_r(&at, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// The n-gram layout's terms and values written straight into the search library, in
// transactions of the engine's batch size with its directory sync: what indexing in that
// layout costs without the engine, the bound of the engine's single writer per account.
double bareNgramSeconds(const std::string& path, const std::vector<Mail>& mails) {
    const Clock::time_point start = Clock::now();
    Xapian::WritableDatabase db(path, Xapian::DB_CREATE_OR_OVERWRITE);
    for (size_t begin = 0; begin < mails.size(); begin += 1000) {
        db.begin_transaction(true);
        for (size_t i = begin; i < std::min(mails.size(), begin + 1000); ++i) {
            Xapian::Document doc;
            doc.add_term("mail_id" + referencelayout::wholeTerm(referencelayout::maskText(mails[i].id)));
            doc.add_boolean_term(std::string(1, '\n') + "mail");
            referencelayout::addNgramTerms(doc, "mail_subject",
                                           referencelayout::maskText(referencelayout::trim(latin1ToUtf8(mails[i].subject))));
            referencelayout::addNgramTerms(doc, "mail_body",
                                           referencelayout::maskText(referencelayout::trim(latin1ToUtf8(mails[i].body))));
            doc.set_data(mails[i].id);
            doc.add_value(0, mails[i].date);
            doc.add_boolean_term("\x01" "0:" + mails[i].date.substr(0, 7));
            doc.add_boolean_term("\x02" "0:" + mails[i].date.substr(0, 10));
            db.add_document(doc);
        }
        db.commit_transaction();
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    db.close();
    return secondsSince(start);
}

// Runs of at least three ASCII letters, lower-cased.
std::vector<std::string> tokensOf(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text + " ") {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            word += static_cast<char>(c | 0x20);
            continue;
        }
        if (word.size() >= 3 && word.size() <= 20) out.push_back(word);
        word.clear();
    }
    return out;
}

// A host indexes the text of a mail, not its encoded attachments: lines of 40 or more
// characters without a space are left out.
std::string withoutEncodedLines(const std::string& body) {
    std::string out;
    size_t at = 0;
    while (at < body.size()) {
        size_t end = body.find('\n', at);
        if (end == std::string::npos) end = body.size();
        const std::string line = body.substr(at, end - at);
        if (line.size() < 40 || line.find(' ') != std::string::npos) out += line + "\n";
        at = end + 1;
    }
    return out;
}

// The files below dir as mails (subject header, the raw body after the first blank
// line), taken in name order and over again until there are count of them.
std::vector<Mail> readMails(const std::string& dir, int count) {
    std::vector<std::string> paths;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().filename() != "README.md") paths.push_back(it->path().string());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<Mail> mails;
    for (size_t i = 0; !paths.empty() && mails.size() < static_cast<size_t>(count); ++i) {
        std::ifstream in(paths[i % paths.size()], std::ios::binary);
        std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t split = raw.find("\n\n");
        const std::string header = raw.substr(0, split);
        Mail mail{"m" + std::to_string(mails.size()), "", split == std::string::npos ? "" : raw.substr(split + 2),
                  dateOf(static_cast<int>(mails.size()), count)};
        const size_t subject = header.find("\nSubject:");
        if (subject != std::string::npos) {
            const size_t end = header.find('\n', subject + 1);
            mail.subject = header.substr(subject + 9, end == std::string::npos ? std::string::npos : end - subject - 9);
        }
        mail.body = withoutEncodedLines(mail.body);
        if (!mail.body.empty()) mails.push_back(mail);
    }
    return mails;
}

// Mean milliseconds per query over the list, and the hits of each.
double timeQueries(Store& store, const std::vector<Query>& queries, std::vector<std::vector<std::string>>& hits) {
    hits.clear();
    auto start = Clock::now();
    for (const Query& query : queries) hits.push_back(store.search(query));
    return 1000.0 * secondsSince(start) / static_cast<double>(queries.size());
}

struct Spread {
    double median, low, high;
};
Spread spreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

}  // namespace

int main(int argc, char** argv) {
    const int documents = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int perKind = argc > 2 ? std::atoi(argv[2]) : 200;
    const std::string mailDir = argc > 3 ? argv[3] : "";
    const int rounds = std::max(1, argc > 4 ? std::atoi(argv[4]) : 7);
    const std::string only = argc > 5 ? argv[5] : "";
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarnix-layout-bench-XXXXXX";
    if (!mkdtemp(&pattern[0])) return 1;
    const std::string root = pattern;

    TextMaker text(42);
    std::vector<Mail> mails;
    std::mt19937 random(7);
    if (mailDir.empty()) {
        for (int i = 0; i < documents; ++i) {
            mails.push_back({"m" + std::to_string(i), text.sentence(6), text.sentence(150), dateOf(i, documents)});
        }
    } else {
        mails = readMails(mailDir, documents);
        if (mails.empty()) {
            std::fprintf(stderr, "no mail under %s\n", mailDir.c_str());
            return 1;
        }
    }
    const int corpusSize = static_cast<int>(mails.size());
    // Words the reference can answer: three characters or more, drawn where a random mail
    // has them (so in proportion to their use) and sorted into bands by the share of mails
    // that hold them (as a substring of the body, the way both layouts match).
    std::map<std::string, int> holding;
    auto mailsHolding = [&](const std::string& word) {
        auto known = holding.find(word);
        if (known != holding.end()) return known->second;
        int count = 0;
        for (const Mail& mail : mails) count += mail.body.find(word) != std::string::npos;
        return holding[word] = count;
    };
    auto randomMail = [&]() -> const Mail& {
        return mails[std::uniform_int_distribution<size_t>(0, mails.size() - 1)(random)];
    };
    auto mailWords = [&](const Mail& mail) {
        std::vector<std::string> words;
        for (const std::string& token : tokensOf(mail.body)) {
            if (token.size() >= 3) words.push_back(token);
        }
        return words;
    };
    auto wordIn = [&](double lowShare, double highShare) {
        for (int attempt = 0;; ++attempt) {
            std::string word;
            if (mailDir.empty() && highShare <= 0.002) {
                word = text.rareWord();
            } else {
                const std::vector<std::string> words = mailWords(randomMail());
                if (words.empty()) continue;
                word = words[std::uniform_int_distribution<size_t>(0, words.size() - 1)(random)];
            }
            if (word.size() < 3) continue;
            const double share = static_cast<double>(mailsHolding(word)) / corpusSize;
            if (share > 0 && share >= lowShare && share <= highShare) return word;
            if (attempt > 20000) return word;  // a corpus without such words: the nearest draw
        }
    };
    // Two words that stand one after the other in some mail.
    auto phraseOf = [&]() {
        for (;;) {
            const std::vector<std::string> words = tokensOf(randomMail().body);
            if (words.size() < 2) continue;
            const size_t at = std::uniform_int_distribution<size_t>(0, words.size() - 2)(random);
            if (words[at].size() >= 3 && words[at + 1].size() >= 3) return std::vector<std::string>{words[at], words[at + 1]};
        }
    };
    struct Kind {
        std::string name;
        std::vector<Query> queries;
    };
    std::vector<Kind> kinds;
    const double rare = 1.0 / 500, midLow = 0.01, midHigh = 0.05, common = 0.2;
    for (int top : {10, 1000}) {
        const std::string suffix = ", top " + std::to_string(top);
        Kind rareWord{"rare word" + suffix, {}}, midWord{"mid word" + suffix, {}}, commonWord{"common word" + suffix, {}};
        Kind two{"2 words AND" + suffix, {}}, three{"3 words OR" + suffix, {}}, phrase{"phrase of 2" + suffix, {}};
        auto wanted = [&](const Kind& kind) { return kind.name.find(only) != std::string::npos; };
        for (int i = 0; i < perKind; ++i) {
            if (wanted(rareWord)) rareWord.queries.push_back({{wordIn(0, rare)}, true, false, top, "", ""});
            if (wanted(midWord)) midWord.queries.push_back({{wordIn(midLow, midHigh)}, true, false, top, "", ""});
            if (wanted(commonWord)) commonWord.queries.push_back({{wordIn(common, 1)}, true, false, top, "", ""});
            if (wanted(two)) two.queries.push_back({{wordIn(0, 1), wordIn(0, 1)}, true, false, top, "", ""});
            if (wanted(three)) {
                three.queries.push_back({{wordIn(0, rare), wordIn(0, rare), wordIn(0, rare)}, false, false, top, "", ""});
            }
            if (wanted(phrase)) phrase.queries.push_back({phraseOf(), true, true, top, "", ""});
        }
        for (Kind* kind : {&rareWord, &midWord, &commonWord, &two, &three, &phrase}) {
            if (wanted(*kind)) kinds.push_back(*kind);
        }
    }
    // The newest 10 of one year, of the nine the mails span.
    Kind sorted{"date-sorted year, top 10", {}};
    for (int i = 0; i < perKind; ++i) {
        const std::string year = std::to_string(std::uniform_int_distribution<int>(2016, 2024)(random));
        sorted.queries.push_back({{}, true, false, 10, year + "-01-01 00:00:00", year + "-12-31 23:59:59"});
    }
    if (sorted.name.find(only) != std::string::npos) kinds.push_back(sorted);

    std::vector<std::unique_ptr<Store>> stores;
    stores.push_back(std::make_unique<QuarnixStore>(root + "/char", "char"));
    stores.push_back(std::make_unique<QuarnixStore>(root + "/ngram", "ngram"));
#ifdef QUARNIX_BENCH_FTS5
    stores.push_back(std::make_unique<Fts5Store>(root + "/fts5"));
#endif
    std::vector<double> indexSeconds;
    std::vector<uint64_t> sizes;
    for (auto& store : stores) {
        auto start = Clock::now();
        if (!store->index(mails)) {
            std::fprintf(stderr, "%s: indexing failed\n", store->name());
            return 1;
        }
        indexSeconds.push_back(secondsSince(start));
        sizes.push_back(store->bytes());
    }

    std::printf("%d %s mails, %d queries per kind, %d rounds\n\n", corpusSize, mailDir.empty() ? "synthetic" : "real",
                perKind, rounds);
    std::printf("%-12s %12s\n", "", "index docs/s");
    for (size_t s = 0; s < stores.size(); ++s) {
        std::printf("%-12s %12.0f\n", stores[s]->name(), corpusSize / indexSeconds[s]);
    }
    std::printf("ngram / char: indexing speed %.2fx\n", indexSeconds[0] / indexSeconds[1]);
    const double bareSeconds = bareNgramSeconds(root + "/bare-ngram", mails);
    std::printf("bare ngram writer (the search library alone) %.0f docs/s: ngram / bare %.2fx, bare / char %.2fx\n\n",
                corpusSize / bareSeconds, bareSeconds / indexSeconds[1], indexSeconds[0] / bareSeconds);

    std::printf("ms per query: median of the rounds (lowest-highest); char: one round\n%-28s", "");
    for (auto& store : stores) std::printf(" %22s", store->name());
    if (stores.size() > 2) std::printf(" %14s", "ngram / fts5");
    std::printf(" %10s %10s\n", "hits/query", "same hits");
    int mismatches = 0;
    for (const Kind& kind : kinds) {
        std::printf("%-28s", kind.name.c_str());
        std::vector<std::vector<std::vector<std::string>>> hits(stores.size());
        std::vector<std::vector<double>> ms(stores.size());
        // Interleaved, so that a change of the machine's load strikes every store alike.
        // The char layout, an order of magnitude slower and no goal's reference, runs one
        // round: its hits are what the ngram layout's must equal.
        for (int r = 0; r < rounds; ++r) {
            for (size_t s = 0; s < stores.size(); ++s) {
                if (s == 0 && r > 0) continue;
                ms[s].push_back(timeQueries(*stores[s], kind.queries, hits[s]));
            }
        }
        std::vector<Spread> spreads;
        for (size_t s = 0; s < stores.size(); ++s) {
            spreads.push_back(spreadOf(ms[s]));
            char cell[64];
            std::snprintf(cell, sizeof cell, "%.3f (%.3f-%.3f)", spreads[s].median, spreads[s].low, spreads[s].high);
            std::printf(" %22s", cell);
        }
        if (stores.size() > 2) std::printf(" %13.2fx", spreads[1].median / spreads[2].median);
        int same = 0;
        size_t found = 0;
        for (size_t q = 0; q < kind.queries.size(); ++q) {
            same += hits[0][q] == hits[1][q];
            found += hits[0][q].size();
        }
        mismatches += static_cast<int>(kind.queries.size()) - same;
        std::printf(" %10.1f %5d/%-4zu\n", static_cast<double>(found) / kind.queries.size(), same,
                    kind.queries.size());
    }
    std::printf("\n%-12s %10s %10s\n", "", "size MiB", "merged MiB");
    std::vector<uint64_t> compacted;
    for (size_t s = 0; s < stores.size(); ++s) {
        if (!stores[s]->compact()) std::fprintf(stderr, "%s: compaction failed\n", stores[s]->name());
        compacted.push_back(stores[s]->bytes());
        std::printf("%-12s %10.1f %10.1f\n", stores[s]->name(), sizes[s] / 1048576.0, compacted[s] / 1048576.0);
    }
    std::printf("ngram / char: size %.2fx, merged %.2fx\n", static_cast<double>(sizes[1]) / static_cast<double>(sizes[0]),
                static_cast<double>(compacted[1]) / static_cast<double>(compacted[0]));
    stores.clear();
    if (!std::getenv("QUARNIX_BENCH_KEEP")) std::filesystem::remove_all(root);
    return mismatches == 0 ? 0 : 2;
}
