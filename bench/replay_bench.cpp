// Start-up replay of a backlog: 20,000 inserts left taken in the task log, as a run that
// stopped inside its batches leaves them, are reverted and replayed at the next start; beside
// it the same writes applied as ordinary queued writes. Both with the default settings, and
// again with an 8 KiB CopyDeltaSize, where a replay that backed up after every CopyDeltaSize
// would crawl. Side by side in one process, so the ratios hold on a shared machine.
//
//   replay_bench [tasks] [rounds]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "engine/ft_index.h"
#include "task/ft_data_file.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string makeDataDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarnix-replay-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

// tasks inserts of account a1 appended to the log; taken: marked taken by a batch.
void writeBacklog(const std::string& data, int tasks, bool taken) {
    FTDataFile log;
    if (log.init(testsupport::u16(data)) != 0) std::exit(1);
    FTTaskList list;
    int bytes = 0;
    for (int i = 0; i < tasks; ++i) {
        auto task = std::make_unique<FTInsertTask>();
        task->setAccountId(u"a1");
        task->setTableName("mail");
        task->addField(FTField("id", "m" + std::to_string(i)));
        task->addField(FTField("kind", "rec"));
        task->addField(FTField("subject", "subject of mail number " + std::to_string(i)));
        task->addField(FTField("body", "a body with some words in it, mail " + std::to_string(i * 7919)));
        task->addField(FTField("data", "m" + std::to_string(i)));
        bytes += task->getRecordSize();
        list.push_back(std::move(task));
        if (list.size() == 1000) {
            if (log.appendTask(list) != 0) std::exit(1);
            list.clear();
        }
    }
    if (!list.empty() && log.appendTask(list) != 0) std::exit(1);
    if (taken && log.convertIndexToBackend(bytes) != 0) std::exit(1);
    log.unInit();
}

// Seconds from init to every task applied.
double startAndApply(int tasks, bool taken, int copyDeltaKiB) {
    const std::string data = makeDataDir();
    e2e::Settings settings = e2e::Settings();
    settings.throttle = "";  // the default
    if (copyDeltaKiB > 0) settings.copyDeltaSizeKiB = copyDeltaKiB;
    e2e::writeConf(data, settings);
    writeBacklog(data, tasks, taken);
    const auto start = Clock::now();
    double seconds = -1;
    {
        FTIndex index({FTAccount{u"a1", testsupport::u16(data + "/a1")}});
        if (index.init(testsupport::u16(data), 0) == 0 && index.waitUntilApplied(600000)) {
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        }
        index.unInit();
    }
    std::filesystem::remove_all(data);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int tasks = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    struct Row {
        const char* label;
        bool taken;
        int copyDeltaKiB;
        std::vector<double> rates;
    } rows[] = {{"replay, default settings", true, 0, {}},
                {"queued, default settings", false, 0, {}},
                {"replay, CopyDeltaSize=8", true, 8, {}},
                {"queued, CopyDeltaSize=8", false, 8, {}}};
    std::printf("%d tasks, %d rounds\n", tasks, rounds);
    for (int round = 0; round < rounds; ++round) {
        for (Row& row : rows) {
            const double seconds = startAndApply(tasks, row.taken, row.copyDeltaKiB);
            row.rates.push_back(seconds > 0 ? tasks / seconds : 0);
        }
    }
    for (Row& row : rows) {
        std::sort(row.rates.begin(), row.rates.end());
        std::printf("%-26s %8.0f tasks/s (%.0f..%.0f)\n", row.label, row.rates[row.rates.size() / 2],
                    row.rates.front(), row.rates.back());
    }
    std::printf("replay/queued, default settings: %.2f; with CopyDeltaSize=8: %.2f\n",
                rows[0].rates[rounds / 2] / rows[1].rates[rounds / 2], rows[2].rates[rounds / 2] / rows[3].rates[rounds / 2]);
    return 0;
}
