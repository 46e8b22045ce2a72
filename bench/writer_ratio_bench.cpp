// The engine against a bare Xapian writer that writes the same documents, side by side in
// one run: both index the same generated mail, round by round in turn, so that drift of a
// shared machine strikes both alike. Prints docs/s of both and their ratio, where the
// worker's time goes, index and backup sizes, bytes written and peak memory, and checks
// that both indexes hold the same terms with the same frequencies. The bare writer writes
// the layout that the engine stamped in its index: char unless --conf TermLayout=ngram.
// Beside the n-gram layout SQLite FTS5 with the trigram tokenizer writes the same mails
// too, when the bench was built with SQLite.
//
//   build/bin/writer_ratio_bench [--threads N] [--accounts A] [--conf Key=Value]... [mails...]
//       (default: 20000 100000; N the engine's IndexThreads, else its default; the engine's
//       lists go to A accounts in turn, the bare writer writes them all into one index;
//       --conf adds a line to the engine's quarnix.ini)
//   build/bin/writer_ratio_bench --queue mails   (memory per queued MiB)
//   build/bin/writer_ratio_bench [--conf Key=Value]... --latency writes (write-to-visible on
//       an idle engine: IndexThreads=1 beside the default, one write each in turn)
//   build/bin/writer_ratio_bench --import [mails...] (default: 20000 100000; the engine's
//       share of the peak memory when every mail is handed over at once, with the default
//       QueueMemorySize beside the whole queue in memory, and the ratio of the largest
//       size's share to the smallest's)
//   build/bin/writer_ratio_bench --restart [mails...] (the same for the start after a
//       kill of such an import half applied: the replay and the rest of the queue)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <xapian.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef QUARNIX_BENCH_FTS5
#include <sqlite3.h>
#endif

#include "account/ngram_layout.h"
#include "engine/ft_index.h"
#include "os/text_convert.h"
#include "os/work_phases.h"
#include "quarnix.h"
#include "api/quarn_index_access.h"
#include "support/reference_layout.h"

namespace {

using Clock = std::chrono::steady_clock;
using NOsAbstract::WorkPhase;

constexpr int kRoundMails = 1000;
constexpr int kListSize = 300;
// Set by --threads: the engine's IndexThreads line, empty for its default.
std::string g_threadSetting;
int g_accounts = 1;  // --accounts

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Mail {
    std::string id;
    std::string sender;
    std::string subject;
    std::string body;
    std::string date;
};

// Mail-like text: a skewed vocabulary of Latin words with some accents and punctuation,
// and now and then a run of CJK characters, so that a few thousand distinct characters
// occur, as in a real mailbox.
class MailMaker {
public:
    MailMaker() {
        const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "qua", "bri", "dol",
                                   "ü", "é", "st", "Th", "ch", "an"};
        for (int i = 0; i < 5000; ++i) {
            std::string word;
            const int n = 1 + i % 4;
            for (int k = 0; k < n; ++k) word += syllables[(i * 7 + k * 5 + i / 18) % 18];
            m_words.push_back(word);
        }
    }
    Mail make(int number) {
        std::mt19937 random(static_cast<unsigned>(number) * 2654435761u + 7);
        Mail mail;
        mail.id = "m" + std::to_string(number);
        mail.sender = "User" + std::to_string(random() % 3000) + "@example.org";
        mail.subject = text(random, 4 + random() % 6);
        mail.body = text(random, 120 + random() % 140);
        mail.date = "2024" + std::to_string(1000 + random() % 9000);
        return mail;
    }

private:
    std::string text(std::mt19937& random, unsigned words) {
        static const char* punctuation[] = {",", ".", ":", "!", "?", " -", " (x)", "%"};
        std::geometric_distribution<int> pick(0.002);
        std::string out;
        for (unsigned i = 0; i < words; ++i) {
            if (i) out += ' ';
            if (random() % 12 == 0) {
                // CJK Unified Ideographs, skewed towards the common ones.
                const unsigned run = 2 + random() % 5;
                for (unsigned k = 0; k < run; ++k) {
                    Xapian::Unicode::append_utf8(out, 0x4E00 + static_cast<unsigned>(pick(random)) * 3 % 20000);
                }
                continue;
            }
            out += m_words[static_cast<size_t>(pick(random)) % m_words.size()];
            if (random() % 9 == 0) out += punctuation[random() % 8];
        }
        return out;
    }
    std::vector<std::string> m_words;
};

// The document layout written out directly with the reference rules: masked and
// lower-cased whole terms for the key, one positional term per UTF-16 unit for the
// segmented fields.
class BareWriter {
public:
    BareWriter(const std::string& path, Xapian::valueno dateSlot, bool ngram)
        : m_path(path), m_db(path, Xapian::DB_CREATE_OR_OPEN), m_dateSlot(dateSlot), m_ngram(ngram) {}

    double buildSeconds = 0;
    double addSeconds = 0;
    double commitSeconds = 0;

    void write(const std::vector<Mail>& mails, size_t begin, size_t end) {
        m_db.begin_transaction(true);
        for (size_t i = begin; i < end; ++i) {
            Clock::time_point start = Clock::now();
            const Mail& mail = mails[i];
            Xapian::Document doc;
            const std::string id = referencelayout::maskText(mail.id);
            doc.add_term("mail_id" + referencelayout::wholeTerm(id));
            // The engine marks each document with its table.
            doc.add_boolean_term(std::string(1, '\n') + "mail");
            addSegmented(doc, "mail_sender", mail.sender);
            addSegmented(doc, "mail_subject", mail.subject);
            addSegmented(doc, "mail_body", mail.body);
            doc.set_data(id);
            const std::string date = referencelayout::lower(mail.date);
            doc.add_value(m_dateSlot, date);
            // And gives each sorted field two bucket terms: its slot and the value's month
            // and day.
            doc.add_boolean_term("\x01" + std::to_string(m_dateSlot) + ":" + date.substr(0, 7));
            doc.add_boolean_term("\x02" + std::to_string(m_dateSlot) + ":" + date.substr(0, 10));
            buildSeconds += secondsSince(start);
            start = Clock::now();
            m_db.add_document(doc);
            addSeconds += secondsSince(start);
        }
        const Clock::time_point start = Clock::now();
        m_db.commit_transaction();
        // The engine syncs the directory after each commit, since the library does not.
        int fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
        commitSeconds += secondsSince(start);
    }
    void close() { m_db.close(); }

private:
    void addSegmented(Xapian::Document& doc, const std::string& prefix, const std::string& text) {
        if (m_ngram) {
            referencelayout::addNgramTerms(doc, prefix, referencelayout::maskText(referencelayout::trim(text)));
        } else {
            // The per-character terms mask unit by unit, so the text needs no masking pass.
            referencelayout::addSegmentTerms(doc, prefix, referencelayout::trim(text));
        }
    }

    std::string m_path;
    Xapian::WritableDatabase m_db;
    Xapian::valueno m_dateSlot;
    bool m_ngram;
};

#ifdef QUARNIX_BENCH_FTS5
// SQLite FTS5 with its trigram tokenizer: the reference for the n-gram layout, given the
// same mails in transactions of 300, the dates in a plain table with an index as a mail
// client keeps them beside the text (SQLite's default journal and syncs).
class Fts5Writer {
public:
    explicit Fts5Writer(const std::string& path) {
        m_ok = sqlite3_open(path.c_str(), &m_db) == SQLITE_OK &&
               exec("CREATE VIRTUAL TABLE mail USING fts5(id UNINDEXED, sender, subject, body, tokenize='trigram')") &&
               exec("CREATE TABLE dates(id TEXT, date TEXT)") && exec("CREATE INDEX dates_date ON dates(date)") &&
               sqlite3_prepare_v2(m_db, "INSERT INTO mail(id, sender, subject, body) VALUES (?, ?, ?, ?)", -1,
                                  &m_insert, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(m_db, "INSERT INTO dates(id, date) VALUES (?, ?)", -1, &m_date, nullptr) ==
                   SQLITE_OK;
    }
    ~Fts5Writer() {
        sqlite3_finalize(m_insert);
        sqlite3_finalize(m_date);
        sqlite3_close(m_db);
    }
    bool write(const std::vector<Mail>& mails, size_t begin, size_t end) {
        bool ok = m_ok && exec("BEGIN");
        for (size_t i = begin; ok && i < end; ++i) {
            const Mail& mail = mails[i];
            sqlite3_bind_text(m_insert, 1, mail.id.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(m_insert, 2, mail.sender.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(m_insert, 3, mail.subject.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(m_insert, 4, mail.body.c_str(), -1, SQLITE_STATIC);
            ok = sqlite3_step(m_insert) == SQLITE_DONE;
            sqlite3_reset(m_insert);
            sqlite3_bind_text(m_date, 1, mail.id.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(m_date, 2, mail.date.c_str(), -1, SQLITE_STATIC);
            ok = ok && sqlite3_step(m_date) == SQLITE_DONE;
            sqlite3_reset(m_date);
        }
        return ok && exec("COMMIT");
    }

private:
    bool exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_date = nullptr;
    bool m_ok = false;
};
#endif

std::u16string wide(const std::string& s) { return utf8ToWide(s); }

uint64_t directoryBytes(const std::string& path) {
    uint64_t total = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
        if (entry.is_regular_file()) total += entry.file_size();
    }
    return total;
}

uint64_t processWriteBytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "write_bytes:") return value;
    }
    return 0;
}

long peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

void writeConf(const std::string& data, const std::string& extra = std::string()) {
    std::filesystem::create_directories(data + "/conf");
    std::ofstream(data + "/conf/quarnix.ini") << "[QUARNIX]\nThrottle=0\nLogConsole=0\nTermLayout=char\nBackendTaskSize=" << kListSize
                                              << "\n" << extra << "[Schema]\nTables=mail\n";
    std::ofstream(data + "/conf/mail.ini") << "[Table]\nName=mail\nField=id,sender,subject,body,date\nPrimaryKey=id\n"
                                              "Index=id,sender,subject,body\nSegment=sender,subject,body\n"
                                              "Return=id\nSort=date\nRange=date\n";
}

struct Phases {
    uint64_t nanos[static_cast<int>(WorkPhase::kCount)] = {};
    static Phases now(const NOsAbstract::WorkPhases& engine) {
        Phases p;
        for (int i = 0; i < static_cast<int>(WorkPhase::kCount); ++i) p.nanos[i] = engine.nanos(static_cast<WorkPhase>(i));
        return p;
    }
    double seconds(WorkPhase phase) const { return nanos[static_cast<int>(phase)] / 1e9; }
    void add(const Phases& from, const Phases& to) {
        for (int i = 0; i < static_cast<int>(WorkPhase::kCount); ++i) nanos[i] += to.nanos[i] - from.nanos[i];
    }
};

// Both indexes must hold the same terms with the same frequencies.
// The engine's indexes (every account's, read as one) against the bare one.
bool sameTerms(const std::vector<std::string>& a, const std::string& b, std::string& difference) {
    Xapian::Database first;
    for (const std::string& path : a) first.add_database(Xapian::Database(path));
    Xapian::Database second(b);
    if (first.get_doccount() != second.get_doccount()) {
        difference = "document counts differ";
        return false;
    }
    auto x = first.allterms_begin();
    auto y = second.allterms_begin();
    for (; x != first.allterms_end() && y != second.allterms_end(); ++x, ++y) {
        if (*x != *y || x.get_termfreq() != y.get_termfreq() ||
            first.get_collection_freq(*x) != second.get_collection_freq(*y)) {
            difference = "term " + *x + " / " + *y;
            return false;
        }
    }
    if (x != first.allterms_end() || y != second.allterms_end()) {
        difference = "term counts differ";
        return false;
    }
    return true;
}

std::string makeDataDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp ? tmp : "/tmp") + "/quarnix-ratio-XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    return mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

uint64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0;
    uint64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

std::string engineIndex(const std::string& data, int account) {
    return data + "/engine" + std::to_string(account);
}
std::u16string accountId(int account) { return wide("bench" + std::to_string(account)); }

QuarnDocument documentOf(const Mail& mail) {
    QuarnDocument doc;
    doc.addField(u"id", wide(mail.id));
    doc.addField(u"sender", wide(mail.sender));
    doc.addField(u"subject", wide(mail.subject));
    doc.addField(u"body", wide(mail.body));
    doc.addField(u"date", wide(mail.date));
    return doc;
}

// Memory of queued writes: the worker is held back (it pauses for want of disk space, as
// a full disk would make it) while mails are queued, all of them in memory (the queue's
// bound at its largest), and the growth of the resident memory is set against the bytes
// of the queued records.
int queueMemory(int total) {
    const std::string data = makeDataDir();
    if (data.empty()) return 1;
    writeConf(data, "TaskSize=100000000\nDiskFreeSize=2147483647\nQueueMemorySize=2097151\n");
    std::list<QuarnAccount> accounts{QuarnAccount(u"bench", wide(data + "/engine"))};
    QuarnIndex index(accounts);
    if (int rc = index.init(wide(data), 0)) {
        std::fprintf(stderr, "init failed: %d\n", rc);
        return 1;
    }
    while (!index.isReady()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    MailMaker maker;
    const uint64_t before = residentBytes();
    const uint64_t logBefore = std::filesystem::file_size(data + "/record.dat");
    uint64_t recordBytes = 0;
    for (int start = 0; start < total; start += kListSize) {
        std::list<QuarnDocument> list;
        for (int i = start; i < std::min(total, start + kListSize); ++i) {
            const Mail mail = maker.make(i);
            recordBytes += mail.id.size() + mail.sender.size() + mail.subject.size() + mail.body.size() + mail.date.size();
            list.push_back(documentOf(mail));
        }
        if (int rc = index.insert(u"bench", u"mail", list)) std::fprintf(stderr, "insert: %d\n", rc);
    }
    const double grown = static_cast<double>(residentBytes() - before);
    const double logBytes = static_cast<double>(std::filesystem::file_size(data + "/record.dat") - logBefore);
    std::printf("queue %d mails: %.1f MiB of record text (UTF-8), %.1f MiB in the task log; resident memory grew "
                "%.1f MiB: %.2f MiB per MiB of record text, %.2f per MiB of task log\n",
                total, recordBytes / 1048576.0, logBytes / 1048576.0, grown / 1048576.0, grown / recordBytes,
                grown / logBytes);
    std::fflush(stdout);
    index.unInit();
    std::filesystem::remove_all(data);
    return 0;
}

// One line of /proc/self/status in KiB (VmHWM: the peak resident memory so far).
long statusKiB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string name;
    while (status >> name) {
        long value = 0;
        if (name == key && status >> value) return value;
        status.ignore(1 << 20, '\n');
    }
    return -1;
}

// A first import: every mail handed over at once, in lists, as fast as the engine takes
// them; then until all are applied. In a process of its own (see importMemory), so that
// the peak is this run's: the engine's share is the peak less the process before the
// engine started. inMemory holds the whole queue in memory (QueueMemorySize at its
// largest). Returns the share in MiB, or a negative number on failure.
double importRun(int total, bool inMemory) {
    const std::string data = makeDataDir();
    if (data.empty()) return -1;
    writeConf(data, g_threadSetting + "TaskSize=100000000\n" + (inMemory ? "QueueMemorySize=2097151\n" : ""));
    MailMaker maker;
    const long before = statusKiB("VmHWM:");
    double seconds = 0;
    size_t waiting = 0;
    size_t logOnly = 0;
    {
        QuarnIndex index({QuarnAccount(accountId(0), wide(engineIndex(data, 0)))});
        if (int rc = index.init(wide(data), 0)) {
            std::fprintf(stderr, "init failed: %d\n", rc);
            return -1;
        }
        while (!index.isReady()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const Clock::time_point begin = Clock::now();
        for (int start = 0; start < total; start += kListSize) {
            std::list<QuarnDocument> list;
            for (int i = start; i < std::min(total, start + kListSize); ++i) list.push_back(documentOf(maker.make(i)));
            if (int rc = index.insert(accountId(0), u"mail", list)) std::fprintf(stderr, "insert: %d\n", rc);
        }
        waiting = QuarnIndexAccess::engine(index)->waitingTaskCount();
        logOnly = QuarnIndexAccess::engine(index)->logOnlyTaskCount();
        if (!index.waitUntilApplied(3600000)) std::fprintf(stderr, "not applied in time\n");
        seconds = secondsSince(begin);
        index.unInit();
    }
    const long peak = statusKiB("VmHWM:");
    const double share = (peak - before) / 1024.0;
    std::printf("import %d mails, %-26s engine's share of peak memory %6.1f MiB (peak %.1f, before %.1f); "
                "%zu waiting after the last write, %zu of them in the task log only; %.1f s, %.0f docs/s\n",
                total, inMemory ? "whole queue in memory:" : "default QueueMemorySize:", share, peak / 1024.0,
                before / 1024.0, waiting, logOnly, seconds, total / seconds);
    std::fflush(stdout);
    std::filesystem::remove_all(data);
    return share;
}

// A first import killed once about half of it is applied (in a process of its own), and
// the start after it, which replays what the kill cut short and applies the rest: the
// engine's share of the restart's peak memory after init, as in importRun (init's own
// peak is printed beside it). inMemory gives the restart the largest QueueMemorySize.
double restartRun(int total, bool inMemory) {
    const std::string data = makeDataDir();
    if (data.empty()) return -1;
    writeConf(data, g_threadSetting + "TaskSize=100000000\n");
    const pid_t killed = fork();
    if (killed == 0) {
        MailMaker maker;
        QuarnIndex index({QuarnAccount(accountId(0), wide(engineIndex(data, 0)))});
        if (index.init(wide(data), 0) != 0) _exit(1);
        while (!index.isReady()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int start = 0; start < total; start += kListSize) {
            std::list<QuarnDocument> list;
            for (int i = start; i < std::min(total, start + kListSize); ++i) list.push_back(documentOf(maker.make(i)));
            if (int rc = index.insert(accountId(0), u"mail", list)) std::fprintf(stderr, "insert: %d\n", rc);
        }
        FTIndex* engine = QuarnIndexAccess::engine(index);
        while (engine->waitingTaskCount() > static_cast<size_t>(total / 2)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(getpid(), SIGKILL);
    }
    int status = 0;
    if (killed < 0 || waitpid(killed, &status, 0) != killed || !WIFSIGNALED(status)) return -1;
    writeConf(data, g_threadSetting + "TaskSize=100000000\n" + (inMemory ? "QueueMemorySize=2097151\n" : ""));
    const long before = statusKiB("VmHWM:");
    size_t waiting = 0;
    size_t logOnly = 0;
    size_t replayLogOnly = 0;
    long initPeak = 0;
    const Clock::time_point begin = Clock::now();
    {
        QuarnIndex index({QuarnAccount(accountId(0), wide(engineIndex(data, 0)))});
        if (int rc = index.init(wide(data), 0)) {
            std::fprintf(stderr, "init failed: %d\n", rc);
            return -1;
        }
        // init's scan of the whole task log for damage reads the file into memory at once;
        // the peak is started again after it, so that the recovery and what follows are
        // measured on their own as well.
        initPeak = statusKiB("VmHWM:");
        std::ofstream("/proc/self/clear_refs") << "5";
        while (!index.isReady()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        FTIndex* engine = QuarnIndexAccess::engine(index);
        waiting = engine->waitingTaskCount();
        logOnly = engine->logOnlyTaskCount();
        // The replay is loaded once the first batch is taken.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
        while (engine->batchTaskCount() == 0 && engine->waitingTaskCount() > 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        replayLogOnly = engine->replayLogOnlyTaskCount();
        if (!index.waitUntilApplied(3600000)) std::fprintf(stderr, "not applied in time\n");
        index.unInit();
    }
    const double seconds = secondsSince(begin);
    const long peak = statusKiB("VmHWM:");
    const double share = (peak - before) / 1024.0;
    std::printf("restart after a kill of a %d-mail import, %-26s engine's share of peak memory after init %6.1f MiB "
                "(peak %.1f, before %.1f), in init (the task log's scan) %6.1f MiB; %zu queued at the start, %zu of "
                "them in the task log only; %zu left to replay in the log only; %.1f s\n",
                total, inMemory ? "whole queue in memory:" : "default QueueMemorySize:", share, peak / 1024.0,
                before / 1024.0, (initPeak - before) / 1024.0, waiting, logOnly, replayLogOnly, seconds);
    std::fflush(stdout);
    std::filesystem::remove_all(data);
    return share;
}

// run (importRun or restartRun) for every size, both ways, each in a child process; the
// share of the largest size against the smallest's.
int importMemory(const std::vector<int>& sizes, double (*run)(int, bool)) {
    std::vector<double> shares[2];
    for (int size : sizes) {
        for (int inMemory = 0; inMemory < 2; ++inMemory) {
            int fds[2];
            if (pipe(fds) != 0) return 1;
            const pid_t child = fork();
            if (child == 0) {
                close(fds[0]);
                const double share = run(size, inMemory != 0);
                const bool sent = write(fds[1], &share, sizeof share) == static_cast<ssize_t>(sizeof share);
                _exit(share >= 0 && sent ? 0 : 1);
            }
            close(fds[1]);
            double share = -1;
            if (child < 0 || read(fds[0], &share, sizeof share) != static_cast<ssize_t>(sizeof share)) share = -1;
            close(fds[0]);
            int status = 0;
            if (child > 0) waitpid(child, &status, 0);
            if (share < 0) return 1;
            shares[inMemory].push_back(share);
        }
    }
    if (sizes.size() > 1) {
        std::printf("share at %d against %d mails: default QueueMemorySize %.2f (goal <= 2), whole queue in memory "
                    "%.2f\n",
                    sizes.back(), sizes.front(), shares[0].back() / shares[0].front(),
                    shares[1].back() / shares[1].front());
    }
    return 0;
}

// An idle engine with a small index: the time from one insert until a search finds it.
struct LatencySide {
    std::string data;
    std::unique_ptr<QuarnIndex> index;
    std::vector<double> millis;
    std::vector<double> acceptMillis;  // the insert call alone: the task log's append
    Phases phases;
};

bool startLatencySide(LatencySide& side, const std::string& threads, MailMaker& maker) {
    side.data = makeDataDir();
    if (side.data.empty()) return false;
    writeConf(side.data, g_threadSetting + threads);
    side.index.reset(new QuarnIndex({QuarnAccount(accountId(0), wide(engineIndex(side.data, 0)))}));
    if (side.index->init(wide(side.data), 0) != 0) return false;
    for (int start = 0; start < 2000; start += kListSize) {
        std::list<QuarnDocument> list;
        for (int i = start; i < start + kListSize; ++i) list.push_back(documentOf(maker.make(i)));
        side.index->insert(accountId(0), u"mail", list);
    }
    return side.index->waitUntilApplied(600000);
}

void measureOneWrite(LatencySide& side, const Mail& mail) {
    // Long enough for the worker to finish its pass and wait again: an idle engine.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    QuarnQuery query(QuarnQuerySyntax(O_AND, QuarnField(u"id", wide(mail.id))));
    query.setTop(1);
    const NOsAbstract::WorkPhases& counters = QuarnIndexAccess::engine(*side.index)->ioPolicy().phases();
    const Phases before = Phases::now(counters);
    const Clock::time_point begin = Clock::now();
    side.index->insert(accountId(0), u"mail", documentOf(mail));
    side.acceptMillis.push_back(1000.0 * secondsSince(begin));
    while (true) {
        QuarnHits hits;
        if (side.index->search(accountId(0), u"mail", query, hits) == 0 && hits.size() == 1) break;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    side.millis.push_back(1000.0 * secondsSince(begin));
    while (!counters.workerWaiting()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    side.phases.add(before, Phases::now(counters));
}

double percentile(std::vector<double> samples, double share) {
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<size_t>(share * static_cast<double>(samples.size() - 1))];
}

int latency(int writes) {
    MailMaker maker;
    LatencySide one;
    LatencySide many;
    if (!startLatencySide(one, "IndexThreads=1\n", maker) || !startLatencySide(many, "", maker)) return 1;
    for (int i = 0; i < writes; ++i) {
        const Mail mail = maker.make(100000 + i);
        // In turn, so that drift of the machine strikes both alike.
        measureOneWrite(one, mail);
        measureOneWrite(many, mail);
    }
    for (LatencySide* side : {&one, &many}) {
        std::printf("%-22s write to visible: p50 %.2f ms, p90 %.2f ms, p99 %.2f ms (%d writes)\n",
                    side == &one ? "IndexThreads=1" : "IndexThreads default", percentile(side->millis, 0.5),
                    percentile(side->millis, 0.9), percentile(side->millis, 0.99), writes);
        std::printf("%-22s of which the insert call (accepted in the task log): p50 %.2f ms\n", "",
                    percentile(side->acceptMillis, 0.5));
        // The worker's share of a write, as a mean: where the time goes.
        const double perWrite = 1000.0 / writes;
        const Phases& p = side->phases;
        std::printf("%-22s worker per write: batch %.2f ms (apply %.2f, add %.2f, sync after visible %.2f), task log "
                    "%.2f ms, backup %.2f ms\n", "",
                    perWrite * p.seconds(WorkPhase::kNodeBatch), perWrite * p.seconds(WorkPhase::kApply),
                    perWrite * p.seconds(WorkPhase::kAdd), perWrite * p.seconds(WorkPhase::kSync),
                    perWrite * p.seconds(WorkPhase::kTaskLog),
                    perWrite * p.seconds(WorkPhase::kBackup));
        side->index->unInit();
        std::filesystem::remove_all(side->data);
    }
    std::printf("ratio default / 1: p50 %.2f, p99 %.2f\n", percentile(many.millis, 0.5) / percentile(one.millis, 0.5),
                percentile(many.millis, 0.99) / percentile(one.millis, 0.99));
    return 0;
}

int run(int total) {
    const std::string data = makeDataDir();
    if (data.empty()) return 1;
    writeConf(data, g_threadSetting);
    const std::string account = engineIndex(data, 0);
    const std::string barePath = data + "/bare";

    std::list<QuarnAccount> accounts;
    for (int a = 0; a < g_accounts; ++a) accounts.push_back(QuarnAccount(accountId(a), wide(engineIndex(data, a))));
    QuarnIndex index(accounts);
    if (int rc = index.init(wide(data), 0)) {
        std::fprintf(stderr, "init failed: %d\n", rc);
        return 1;
    }
    MailMaker maker;
    std::unique_ptr<BareWriter> bare;
    double engineSeconds = 0;
    double bareSeconds = 0;
#ifdef QUARNIX_BENCH_FTS5
    // Beside the n-gram layout only: FTS5 trigram is its reference.
    std::unique_ptr<Fts5Writer> fts5;
    double fts5Seconds = 0;
    bool fts5Failed = false;
#endif
    uint64_t engineWrites = 0;
    uint64_t bareWrites = 0;
    Phases phases;
    for (int start = 0; start < total; start += kRoundMails) {
        const int count = std::min(kRoundMails, total - start);
        std::vector<Mail> mails;
        mails.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) mails.push_back(maker.make(start + i));

        // Engine: lists of inserts through the public interface, until the worker is idle
        // again (the round's backups and compactions included).
        const NOsAbstract::WorkPhases& counters = QuarnIndexAccess::engine(index)->ioPolicy().phases();
        const Phases before = Phases::now(counters);
        uint64_t written = processWriteBytes();
        Clock::time_point begin = Clock::now();
        // With several accounts the lists are shorter, so that a batch of 300 holds each
        // account's share, as a host that fetches several mailboxes at once gives it.
        const size_t listSize = static_cast<size_t>(kListSize / g_accounts);
        for (size_t i = 0; i < mails.size(); i += listSize) {
            std::list<QuarnDocument> list;
            for (size_t k = i; k < std::min(mails.size(), i + listSize); ++k) list.push_back(documentOf(mails[k]));
            const int to = static_cast<int>(i / listSize) % g_accounts;
            if (int rc = index.insert(accountId(to), u"mail", list)) std::fprintf(stderr, "insert: %d\n", rc);
        }
        if (!index.waitUntilApplied(600000)) std::fprintf(stderr, "not applied in time\n");
        while (!counters.workerWaiting()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        engineSeconds += secondsSince(begin);
        engineWrites += processWriteBytes() - written;
        phases.add(before, Phases::now(counters));

        if (!bare) {
            // The slot the engine gave the date field.
            Xapian::Database engineDb(account + "/index");
            Xapian::Document doc = engineDb.get_document(*engineDb.postlist_begin(""));
            const bool ngram = stampedTermLayout(engineDb) == TermLayout::kNgram;
            bare.reset(new BareWriter(barePath, doc.values_begin().get_valueno(), ngram));
#ifdef QUARNIX_BENCH_FTS5
            if (ngram) fts5.reset(new Fts5Writer(data + "/fts5.db"));
#endif
        }
        written = processWriteBytes();
        begin = Clock::now();
        for (size_t i = 0; i < mails.size(); i += kListSize) bare->write(mails, i, std::min(mails.size(), i + kListSize));
        bareSeconds += secondsSince(begin);
        bareWrites += processWriteBytes() - written;
#ifdef QUARNIX_BENCH_FTS5
        if (fts5) {
            begin = Clock::now();
            for (size_t i = 0; i < mails.size(); i += kListSize) {
                fts5Failed |= !fts5->write(mails, i, std::min(mails.size(), i + kListSize));
            }
            fts5Seconds += secondsSince(begin);
        }
#endif
    }
    bare->close();
    const BareWriter& bareTimes = *bare;
    uint64_t indexBytes = 0;
    uint64_t backupBytes = 0;
    std::vector<std::string> indexes;
    for (int a = 0; a < g_accounts; ++a) {
        indexes.push_back(engineIndex(data, a) + "/index");
        indexBytes += directoryBytes(engineIndex(data, a) + "/index");
        backupBytes += directoryBytes(engineIndex(data, a) + "/backup");
    }
    const uint64_t bareBytes = directoryBytes(barePath);
    index.unInit();

    std::string difference;
    const bool same = sameTerms(indexes, barePath, difference);
    const double engineRate = total / engineSeconds;
    const double bareRate = total / bareSeconds;
    std::printf("%d mails, %d account(s): engine %.0f docs/s, bare %.0f docs/s, ratio %.2f; same terms: %s%s\n", total, g_accounts, engineRate,
                bareRate, engineRate / bareRate, same ? "yes" : "NO, ", difference.c_str());
#ifdef QUARNIX_BENCH_FTS5
    if (fts5) {
        std::printf("  fts5 trigram %.0f docs/s%s, %.1f MiB; engine / fts5 trigram %.2f\n", total / fts5Seconds,
                    fts5Failed ? " (FAILED)" : "", std::filesystem::file_size(data + "/fts5.db") / 1048576.0,
                    fts5Seconds / engineSeconds);
    }
#endif
    const double apply = phases.seconds(WorkPhase::kApply);
    const double add = phases.seconds(WorkPhase::kAdd);
    const double batch = phases.seconds(WorkPhase::kNodeBatch);
    const double backup = phases.seconds(WorkPhase::kBackup);
    const double compaction = phases.seconds(WorkPhase::kCompaction);
    const double taskLog = phases.seconds(WorkPhase::kTaskLog);
    const double waits = engineSeconds - batch - backup - compaction - taskLog;
    auto share = [&](double s) { return 100.0 * s / engineSeconds; };
    if (g_accounts == 1) {
        std::printf("  worker %.1f s: build %.1f%%, add %.1f%%, commit %.1f%%, backup %.1f%%, compaction %.1f%%, "
                    "task log %.1f%%, waits and other %.1f%%\n",
                    engineSeconds, share(apply - add), share(add), share(batch - apply), share(backup),
                    share(compaction), share(taskLog), share(waits));
    } else {
        // The writers apply side by side: their build and add times add up across threads,
        // so only the batches' wall time is a share of the run.
        std::printf("  worker %.1f s: batches %.1f%%, backup %.1f%%, compaction %.1f%%, task log %.1f%%, waits and "
                    "other %.1f%%; summed over the writer threads: build %.1f s, add %.1f s\n",
                    engineSeconds, share(batch), share(backup), share(compaction), share(taskLog), share(waits),
                    apply - add, add);
    }
    std::printf("  bare   %.1f s: build %.1f%%, add %.1f%%, commit %.1f%%\n", bareSeconds,
                100.0 * bareTimes.buildSeconds / bareSeconds, 100.0 * bareTimes.addSeconds / bareSeconds,
                100.0 * bareTimes.commitSeconds / bareSeconds);
    std::printf("  index %.1f MiB (bare %.1f MiB), backup %.1f MiB; written: engine %.1f MiB, bare %.1f MiB; "
                "peak memory %ld MiB\n",
                indexBytes / 1048576.0, bareBytes / 1048576.0, backupBytes / 1048576.0, engineWrites / 1048576.0,
                bareWrites / 1048576.0, peakRssMiB());
    std::fflush(stdout);
    std::filesystem::remove_all(data);
#ifdef QUARNIX_BENCH_FTS5
    if (fts5Failed) return 3;
#endif
    return same ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--queue") return queueMemory(std::atoi(argv[2]));
    std::vector<int> sizes;
    int latencyWrites = 0;
    bool import = false;
    bool restart = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--import" || std::string(argv[i]) == "--restart") {
            import = true;
            restart = std::string(argv[i]) == "--restart";
            continue;
        }
        if (std::string(argv[i]) == "--threads" && i + 1 < argc) {
            g_threadSetting += std::string("IndexThreads=") + argv[++i] + "\n";
            continue;
        }
        if (std::string(argv[i]) == "--conf" && i + 1 < argc) {
            g_threadSetting += std::string(argv[++i]) + "\n";
            continue;
        }
        if (std::string(argv[i]) == "--latency" && i + 1 < argc) {
            latencyWrites = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        if (std::string(argv[i]) == "--accounts" && i + 1 < argc) {
            g_accounts = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        sizes.push_back(std::atoi(argv[i]));
    }
    std::printf("engine settings: %s\n", g_threadSetting.empty() ? "IndexThreads default" : g_threadSetting.c_str());
    std::fflush(stdout);
    if (latencyWrites > 0) return latency(latencyWrites);
    if (sizes.empty()) sizes = {20000, 100000};
    if (import) return importMemory(sizes, restart ? restartRun : importRun);
    int result = 0;
    for (int size : sizes) {
        if (size <= 0) continue;
        // Each size in a process of its own, so that its peak memory is its own.
        const pid_t child = fork();
        if (child == 0) _exit(run(size));
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            result = 1;
        }
    }
    return result;
}
