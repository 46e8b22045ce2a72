// Real crashes: a child process writes through QuarnIndex and reports every write before it
// starts and once it has returned 0; the parent kills it with SIGKILL at random moments
// (inside batches, backups and task-log compactions, which small thresholds make frequent)
// and then restarts the engine on the same data path. Every acknowledged write must be
// applied exactly once; the one write in flight may be applied or not, but entirely.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "quarnix.h"
#include "support/child_process.h"
#include "support/test_support.h"

using e2e::w;
using testsupport::LineReader;
using testsupport::sendLine;

namespace {

constexpr int kRounds = 110;
// Four accounts keep each below about a thousand records over all rounds: beyond that
// the search library's boolean matcher fails on a posting list that had deletions
// (reported separately), which would hide what this test is about.
const char* const kAccounts[] = {"a1", "a2", "a3", "a4"};
constexpr int kAccountCount = 4;

// (account, key) -> return text of the record.
using Model = std::map<std::pair<std::string, std::string>, std::string>;

// One write as the child announces it: "I acc key data", "U acc key data", "D acc key", or
// "L acc key data key data ..." for a list insert.
struct Intent {
    char op = 0;
    std::string account;
    std::vector<std::pair<std::string, std::string>> records;  // key, data
};

Intent parseIntent(const std::string& line) {
    std::istringstream in(line);
    Intent intent;
    in >> intent.op >> intent.account;
    std::string key;
    std::string data;
    while (in >> key) {
        if (intent.op != 'D') in >> data;
        intent.records.emplace_back(key, data);
    }
    return intent;
}

void applyIntent(const Intent& intent, Model& model) {
    for (const auto& record : intent.records) {
        const auto id = std::make_pair(intent.account, record.first);
        if (intent.op == 'D') {
            model.erase(id);
        } else if (intent.op == 'U') {
            if (model.count(id) != 0) model[id] = record.second;
        } else {
            model[id] = record.second;
        }
    }
}

std::string modelPath(const std::string& dir) { return dir + "/model.txt"; }

void saveModel(const std::string& dir, const Model& model, int nextKey) {
    std::ofstream out(modelPath(dir));
    out << nextKey << "\n";
    for (const auto& entry : model) out << entry.first.first << " " << entry.first.second << " " << entry.second << "\n";
}

Model loadModel(const std::string& dir, int& nextKey) {
    Model model;
    std::ifstream in(modelPath(dir));
    in >> nextKey;
    std::string account;
    std::string key;
    std::string data;
    while (in >> account >> key >> data) model[{account, key}] = data;
    return model;
}

e2e::Settings crashSettings() {
    e2e::Settings settings;
    settings.backendTaskSize = 20;
    settings.copyDeltaSizeKiB = 1;
    settings.minMergeSizeKiB = 1;
    settings.throttle = "0";
    return settings;
}

std::list<QuarnAccount> crashAccounts(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> list;
    for (const char* account : kAccounts) list.emplace_back(account, dir + "/" + account);
    return e2e::accounts(list);
}

std::vector<std::string> expectedHits(const Model& model, const std::string& account) {
    std::vector<std::string> texts;
    for (const auto& entry : model) {
        if (entry.first.first == account) texts.push_back(entry.second);
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

bool matches(QuarnIndex& index, const Model& model) {
    for (const char* account : kAccounts) {
        if (e2e::allMail(index, account) != expectedHits(model, account)) return false;
    }
    return true;
}

std::string describe(QuarnIndex& index, const Model& model) {
    std::ostringstream out;
    for (const char* account : kAccounts) {
        out << account << " found:";
        for (const std::string& text : e2e::allMail(index, account)) out << " " << text;
        out << "\n" << account << " expected:";
        for (const std::string& text : expectedHits(model, account)) out << " " << text;
        out << "\n";
    }
    return out.str();
}

// The child: runs only when the parent starts this binary with the variables below.
TEST(CrashWriter, Child) {
    const char* dirVariable = std::getenv("QUARNIX_CRASH_DIR");
    const char* fdVariable = std::getenv("QUARNIX_CRASH_FD");
    const char* seedVariable = std::getenv("QUARNIX_CRASH_SEED");
    if (dirVariable == nullptr || fdVariable == nullptr || seedVariable == nullptr) {
        GTEST_SKIP() << "started by CrashRecovery.AcknowledgedWritesSurviveSigkill";
    }
    const std::string dir = dirVariable;
    const int fd = std::atoi(fdVariable);
    std::mt19937 rng(static_cast<unsigned>(std::atoi(seedVariable)));
    int nextKey = 0;
    Model model = loadModel(dir, nextKey);

    QuarnIndex index(crashAccounts(dir));
    const int ret = index.init(w(dir), 0);
    if (ret != 0) {
        sendLine(fd, "F init " + std::to_string(ret));
        _exit(1);
    }
    std::vector<std::pair<std::string, std::string>> live;
    for (const auto& entry : model) live.push_back(entry.first);
    const std::string stamp = ".s" + std::string(seedVariable) + "u";
    int updates = 0;

    for (;;) {
        const int dice = static_cast<int>(rng() % 100);
        std::ostringstream intent;
        int result = 0;
        if (live.empty() || dice < 45) {
            const std::string account = kAccounts[nextKey % kAccountCount];
            const std::string key = "k" + std::to_string(nextKey++);
            const std::string data = key + ".v0";
            intent << "I " << account << " " << key << " " << data;
            sendLine(fd, intent.str());
            result = index.insert(w(account), w("mail"), e2e::mail(key, "crash test", data));
            live.emplace_back(account, key);
        } else if (dice < 55) {
            const std::string account = kAccounts[nextKey % kAccountCount];
            std::list<QuarnDocument> documents;
            intent << "L " << account;
            for (int i = 0; i < 3; ++i) {
                const std::string key = "k" + std::to_string(nextKey);
                nextKey += kAccountCount;  // all three in the same account
                const std::string data = key + ".v0";
                intent << " " << key << " " << data;
                documents.push_back(e2e::mail(key, "crash list", data));
                live.emplace_back(account, key);
            }
            sendLine(fd, intent.str());
            result = index.insert(w(account), w("mail"), documents);
        } else if (dice < 80) {
            const auto& id = live[rng() % live.size()];
            const std::string data = id.second + stamp + std::to_string(++updates);
            intent << "U " << id.first << " " << id.second << " " << data;
            sendLine(fd, intent.str());
            result = index.update(w(id.first), w("mail"), QuarnField(w("id"), w(id.second)),
                                  {QuarnField(w("data"), w(data))});
        } else {
            const size_t at = rng() % live.size();
            const auto id = live[at];
            live.erase(live.begin() + static_cast<long>(at));
            intent << "D " << id.first << " " << id.second;
            sendLine(fd, intent.str());
            result = index.remove(w(id.first), w("mail"), QuarnField(w("id"), w(id.second)));
        }
        if (result != 0) {
            sendLine(fd, "F write " + std::to_string(result));
            _exit(1);
        }
        sendLine(fd, "A");
    }
}

// Starts this test binary again as the writing child; returns its pid, with *readFd the
// end of the pipe on which it reports.
pid_t spawnChild(const std::string& dir, unsigned seed, int* readFd) {
    return testsupport::spawnTestChild("CrashWriter.Child", "QUARNIX_CRASH_",
                                       {"QUARNIX_CRASH_DIR=" + dir, "QUARNIX_CRASH_SEED=" + std::to_string(seed)},
                                       "QUARNIX_CRASH_FD", readFd);
}

// Where the kills landed, read from what they left: a taken region in the task log header
// (offsets 8 and 12) means a batch was being applied, a lock file that a backup was running,
// the compaction's temporary file that the task log was being compacted.
struct CrashPoints {
    int inBatch = 0;
    int inBackup = 0;
    int inLogCompaction = 0;
};

void noteCrashPoint(const std::string& dir, CrashPoints& points) {
    std::ifstream log(dir + "/record.dat", std::ios::binary);
    int32_t header[4] = {0, 0, 0, 0};
    log.read(reinterpret_cast<char*>(header), sizeof(header));
    if (log && header[2] != header[3]) ++points.inBatch;
    if (std::ifstream(dir + "/backup.lock")) ++points.inBackup;
    if (std::ifstream(dir + "/record_temp.dat")) ++points.inLogCompaction;
}

// Rounds of a child killed at a random moment and the engine restarted, on one data path
// with these settings.
void survivesKills(const e2e::Settings& settings, int rounds) {
    testsupport::TempDir dir;
    e2e::writeConf(dir.path(), settings);
    std::mt19937 rng(20240611u);
    Model model;
    int nextKey = 0;
    saveModel(dir.path(), model, nextKey);
    int uncertainApplied = 0;
    int uncertainDropped = 0;
    CrashPoints points;

    for (int round = 0; round < rounds; ++round) {
        int readFd = -1;
        const pid_t child = spawnChild(dir.path(), rng(), &readFd);
        ASSERT_GT(child, 0);
        LineReader reader(readFd);
        const int target = 1 + static_cast<int>(rng() % 60);
        const int extraDelayUs = static_cast<int>(rng() % 4000);
        int acked = 0;
        bool pending = false;
        Intent intent;
        std::string line;
        std::string failure;
        bool killed = false;
        while (reader.next(line)) {
            if (line.empty()) continue;
            if (line[0] == 'F') {
                failure = line;
                break;
            }
            if (line == "A") {
                applyIntent(intent, model);
                pending = false;
                if (++acked == target && !killed) {
                    // Lets the child run on a little, so that the kill lands anywhere in
                    // the worker's cycle, not just after an append.
                    usleep(static_cast<useconds_t>(extraDelayUs));
                    kill(child, SIGKILL);
                    killed = true;
                }
                continue;
            }
            intent = parseIntent(line);
            pending = true;
            // Keys are never used twice, not even after a delete or a write that was lost.
            if (intent.op == 'I' || intent.op == 'L') {
                for (const auto& record : intent.records) {
                    nextKey = std::max(nextKey, std::stoi(record.first.substr(1)) + 1);
                }
            }
        }
        close(readFd);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(failure.empty()) << "round " << round << ": child reported " << failure;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round << ": child ended by itself";

        noteCrashPoint(dir.path(), points);
        QuarnIndex index(crashAccounts(dir.path()));
        ASSERT_EQ(0, index.init(dir.widePath(), 0)) << "round " << round;
        ASSERT_TRUE(index.waitUntilApplied(60000)) << "round " << round;
        if (!matches(index, model)) {
            Model withPending = model;
            if (pending) applyIntent(intent, withPending);
            ASSERT_TRUE(pending && matches(index, withPending))
                << "round " << round << " (" << acked << " acknowledged, write in flight: " << (pending ? intent.op : '-')
                << ")\n"
                << describe(index, model);
            model = withPending;
            ++uncertainApplied;
        } else if (pending) {
            ++uncertainDropped;
        }
        index.unInit();
        saveModel(dir.path(), model, nextKey);
    }
    // Both outcomes of a write in flight are legal; seeing both shows the kills land on
    // either side of the append.
    using testing::Test;
    Test::RecordProperty("inFlightApplied", uncertainApplied);
    Test::RecordProperty("inFlightDropped", uncertainDropped);
    Test::RecordProperty("killedInBatch", points.inBatch);
    Test::RecordProperty("killedInBackup", points.inBackup);
    Test::RecordProperty("killedInLogCompaction", points.inLogCompaction);
    std::printf("kills: %d inside a batch, %d inside a backup, %d inside a log compaction; write in flight "
                "applied %d, dropped %d\n",
                points.inBatch, points.inBackup, points.inLogCompaction, uncertainApplied, uncertainDropped);
    EXPECT_GT(points.inBatch, 0);
    EXPECT_GT(points.inBackup, 0);
    EXPECT_GT(model.size(), 0u);
}

TEST(CrashRecovery, AcknowledgedWritesSurviveSigkill) { survivesKills(crashSettings(), kRounds); }

// The same with room in memory for a few waiting writes only: the others wait in the task
// log alone and are read back from it, and kills land in between too.
TEST(CrashRecovery, AcknowledgedWritesWaitingInTheLogAloneSurviveSigkill) {
    e2e::Settings settings = crashSettings();
    settings.queueMemoryKiB = 1;
    survivesKills(settings, kRounds / 3);
}

}  // namespace
