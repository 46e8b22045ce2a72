// Many host threads at once: searches beside writers, merges and the worker's backups and
// log compactions. Nothing may deadlock and no accepted write may be lost or doubled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "quarnix.h"
#include "support/test_support.h"

using e2e::w;

namespace {

// With two accounts, writers 0 and 2 share a1 while writer 1 has a2 to itself, so one account also
// sees two writers competing.
constexpr int kWriters = 3;
// Must be even, because records are inserted in pairs r and r + 1.
constexpr int kRecordsPerWriter = 400;
constexpr int kSearchers = 4;

// The letter between the numbers keeps keys distinct: writer 1 with record 11 gives w1r11, writer
// 11 with record 1 gives w11r1.
std::string key(int writer, int record) { return "w" + std::to_string(writer) + "r" + std::to_string(record); }

TEST(Concurrency, SearchesWritesMergesAndBackupsTogether) {
    testsupport::TempDir dir;
    e2e::Settings settings;
    settings.copyDeltaSizeKiB = 1;  // a backup after nearly every batch
    settings.minMergeSizeKiB = 1;   // and a compaction of the task log after most backups
    e2e::writeConf(dir.path(), settings);
    const std::vector<std::string> ids = {"a1", "a2"};
    QuarnIndex index(e2e::accounts({{"a1", dir.file("a1")}, {"a2", dir.file("a2")}}));
    ASSERT_EQ(0, index.init(dir.widePath(), 0));
    ASSERT_TRUE(testsupport::waitUntil([&] { return index.isReady(); }));

    // Keeps the searchers and the merging thread running. It is cleared only after the writers
    // have ended and their writes are applied, so searches and merges overlap the whole load.
    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;

    for (int s = 0; s < kSearchers; ++s) {
        // s is captured by value because the loop changes it while the thread is already running.
        threads.emplace_back([&, s] {
            while (writing) {
                QuarnHits hits;
                const QuarnQuery q = (s % 2 == 0) ? e2e::query("kind", "rec") : e2e::query("subject", "record");
                if (int rc = index.search(w(ids[s % 2]), w("mail"), q, hits)) {
                    ++failures;
                    ADD_FAILURE() << "search: " << rc;
                }
                // Return data is the record's key, or the key with -v2 after an update, so no two
                // records share a text and a repeated text means that the same record was returned
                // twice.
                std::set<std::u16string> seen;
                for (int i = 0; i < hits.size(); ++i) {
                    if (!seen.insert(hits.getDocReturnData(i)).second) {
                        ++failures;
                        ADD_FAILURE() << "a record twice in one search";
                    }
                }
                // Pacing only: a node lets a batch or a merge start only between searches.
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    }
    threads.emplace_back([&] {
        while (writing) {
            for (const std::string& id : ids) {
                if (int rc = index.merge(w(id))) {
                    ++failures;
                    ADD_FAILURE() << "merge: " << rc;
                }
            }
            // Pacing only: back-to-back merges would keep every batch waiting for the node.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });

    // Each writer owns its keys and account, so the final content is known exactly.
    std::vector<std::map<std::string, std::string>> expected(kWriters);
    std::vector<std::thread> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        writers.emplace_back([&, writer] {
            const std::u16string account = w(ids[writer % 2]);
            // The vector has its full size before the first writer starts and is not resized, so
            // this reference stays valid. Each writer changes only its own map, so no lock is
            // needed.
            auto& model = expected[writer];
            for (int r = 0; r < kRecordsPerWriter; r += 2) {
                std::list<QuarnDocument> pair = {e2e::mail(key(writer, r), "record words", key(writer, r)),
                                                 e2e::mail(key(writer, r + 1), "record words", key(writer, r + 1))};
                if (int rc = index.insert(account, w("mail"), pair)) {
                    ++failures;
                    ADD_FAILURE() << "insert: " << rc;
                }
                model[key(writer, r)] = key(writer, r);
                model[key(writer, r + 1)] = key(writer, r + 1);
                // Updates the record inserted just above, which may not be applied yet, so the
                // engine has to keep the two writes in order.
                if (r % 6 == 0) {
                    const std::string updated = key(writer, r) + "-v2";
                    if (index.update(account, w("mail"), QuarnField(w("id"), w(key(writer, r))),
                                     {QuarnField(w("data"), w(updated))}) != 0) {
                        ++failures;
                        ADD_FAILURE() << "update failed";
                    }
                    model[key(writer, r)] = updated;
                }
                // Hits r = 4, 14, up to 394 and removes the odd record r + 1, while updates touch
                // even ones, so no record is both updated and removed. The 40 removals leave 360
                // of each writer's 400 records.
                if (r % 10 == 4) {
                    if (index.remove(account, w("mail"), QuarnField(w("id"), w(key(writer, r + 1)))) != 0) {
                        ++failures;
                        ADD_FAILURE() << "remove failed";
                    }
                    model.erase(key(writer, r + 1));
                }
                // Spreads the writes over many batches, backups and compactions.
                if (r % 40 == 38 && !index.waitUntilApplied(60000)) {
                    ++failures;
                    ADD_FAILURE() << "writes not applied within 60 s";
                }
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    // A write call can return before its effect is visible to a search, so the final comparison
    // needs this wait after the last writer has ended.
    ASSERT_TRUE(index.waitUntilApplied(60000));
    writing = false;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, failures.load());

    for (size_t a = 0; a < ids.size(); ++a) {
        std::vector<std::string> want;
        for (int writer = 0; writer < kWriters; ++writer) {
            // Mirrors the writers' choice of account: a1 gathers writers 0 and 2, 720 records, and
            // a2 gathers writer 1, 360 records.
            if (writer % 2 != static_cast<int>(a)) continue;
            for (const auto& entry : expected[writer]) want.push_back(entry.second);
        }
        // The texts were collected writer by writer, so they are sorted to be compared as a whole.
        // As a vector keeps duplicates, a lost record and a doubled one both show as a difference.
        std::sort(want.begin(), want.end());
        EXPECT_EQ(want, e2e::allMail(index, ids[a])) << ids[a];
    }
    index.unInit();
}

}  // namespace
