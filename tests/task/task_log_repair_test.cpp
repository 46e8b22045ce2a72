// A damaged task log is rebuilt at start-up from the records that read whole: each case
// names the records that must survive in each region, and the damaged file must be kept
// aside byte for byte.
#include <dirent.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "task/data_file_fixture.h"
#include "task/task_log_scan.h"

using namespace tasktest;

namespace {

using Ids = std::vector<std::string>;

// Records r0..r7: done r0, applied r1 r2, taken r3 r4, queued r5 r6 r7. Each holds a body
// long enough for damage inside it to leave whole records on both sides.
struct Sample {
    std::string bytes;
    std::vector<int32_t> at;  // offset of each record, and the end
    std::vector<std::string> records;
};

std::string recordOf(const std::string& id, const std::string& body) {
    std::unique_ptr<FTTask> task = makeInsert(u"a", id);
    task->addField(FTField("body", body));
    return record(*task);
}

Sample sample() {
    Sample s;
    std::string body;
    s.at.push_back(40);
    for (int i = 0; i < 8; ++i) {
        s.records.push_back(recordOf("r" + std::to_string(i), std::string(24, static_cast<char>('a' + i))));
        body += s.records.back();
        s.at.push_back(40 + static_cast<int32_t>(body.size()));
    }
    s.bytes = header(0x01000000, s.at[8], s.at[5], s.at[3], s.at[1]) + body;
    return s;
}

void putInt(std::string& bytes, size_t at, int32_t value) { bytes.replace(at, 4, Bytes().i32(value).data()); }

struct Case {
    const char* name;
    std::function<void(std::string&, const Sample&)> damage;
    Ids applied, taken, queued;
    int sizesRepaired;
};

class TaskLogRepairTest : public DataFileTest {};

// One damage at a time, each with the records that must survive it in each region.
std::vector<Case> damageCases() {
    const Ids a{"r1", "r2"}, t{"r3", "r4"}, q{"r5", "r6", "r7"};
    return {
        {"tail cut inside the last record", [](std::string& b, const Sample& s) { b.resize(s.at[7] + 5); }, a, t,
         {"r5", "r6"}, 0},
        {"cut at a record start in the queued region", [](std::string& b, const Sample& s) { b.resize(s.at[7]); }, a,
         t, {"r5", "r6"}, 0},
        {"cut at the queued boundary", [](std::string& b, const Sample& s) { b.resize(s.at[5]); }, a, t, {}, 0},
        {"cut at the taken boundary", [](std::string& b, const Sample& s) { b.resize(s.at[3]); }, a, {}, {}, 0},
        {"cut inside the applied region", [](std::string& b, const Sample& s) { b.resize(s.at[2] + 9); }, {}, {"r1"},
         {}, 0},
        {"cut inside the header", [](std::string& b, const Sample&) { b.resize(30); }, {}, {}, {}, 0},
        {"empty file", [](std::string& b, const Sample&) { b.clear(); }, {}, {}, {}, 0},
        {"magic of a taken record", [](std::string& b, const Sample& s) { b[s.at[3]] ^= 0x40; }, a, {"r4"}, q, 0},
        {"magic of the first queued record", [](std::string& b, const Sample& s) { b[s.at[5] + 2] ^= 0x01; }, a, t,
         {"r6", "r7"}, 0},
        {"magic of the last record", [](std::string& b, const Sample& s) { putInt(b, s.at[7], 7); }, a, t,
         {"r5", "r6"}, 0},
        {"size too large", [](std::string& b, const Sample& s) { putInt(b, s.at[5] + 4, le32At(b, s.at[5] + 4) + 7); },
         a, t, q, 1},
        {"size zero", [](std::string& b, const Sample& s) { putInt(b, s.at[6] + 4, 0); }, a, t, q, 1},
        {"size past the file", [](std::string& b, const Sample& s) { putInt(b, s.at[2] + 4, 0x7fffffff); }, a, t, q,
         1},
        {"unknown operation code", [](std::string& b, const Sample& s) { b[s.at[4] + 8] = 12; }, a, {"r3"}, q, 0},
        {"field count of a record", [](std::string& b, const Sample& s) { b[s.at[6] + 8 + 2 + 4 + 2 + 4 + 4] = 9; },
         a, t, {"r5", "r7"}, 0},
        {"flipped version", [](std::string& b, const Sample&) { b[3] ^= 0x80; }, a, t, q, 0},
        {"version zero", [](std::string& b, const Sample&) { putInt(b, 0, 0); }, a, t, q, 0},
        // An offset off a record start turns what it began into work that is replayed.
        {"queued boundary off a record start", [](std::string& b, const Sample& s) { putInt(b, 8, s.at[5] + 3); }, a,
         {"r3", "r4", "r5", "r6", "r7"}, {}, 0},
        {"taken boundary off a record start", [](std::string& b, const Sample& s) { putInt(b, 12, s.at[3] - 1); }, {},
         {"r1", "r2", "r3", "r4"}, q, 0},
        {"applied boundary off a record start", [](std::string& b, const Sample& s) { putInt(b, 16, s.at[1] + 1); },
         {"r0", "r1", "r2"}, t, q, 0},
        {"end past the file", [](std::string& b, const Sample&) { putInt(b, 4, 0x7ffffff0); }, a, t, q, 0},
        {"taken boundary after the queued one", [](std::string& b, const Sample& s) { putInt(b, 12, s.at[6]); }, {},
         {"r1", "r2", "r3", "r4"}, q, 0},
        {"taken boundary at the end", [](std::string& b, const Sample& s) { putInt(b, 12, s.at[8]); }, {},
         {"r1", "r2", "r3", "r4"}, q, 0},
        {"applied boundary after the taken one", [](std::string& b, const Sample& s) { putInt(b, 16, s.at[4]); },
         {"r0", "r1", "r2"}, t, q, 0},
        {"header overwritten", [](std::string& b, const Sample&) { b.replace(0, 20, std::string(20, '\xff')); }, {},
         {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7"}, {}, 0},
        // A body that holds a whole record is not taken for one when the record around it
        // loses its magic: the scan goes on at r7.
        {"record bytes inside a damaged record's payload",
         [](std::string& b, const Sample& s) {
             const std::string fake = recordOf("fake", "x");
             std::string inner = recordOf("r6", fake + std::string(9, 'z'));
             inner[0] ^= 0x40;
             std::string rebuilt = b.substr(0, s.at[6]) + inner + b.substr(s.at[7]);
             putInt(rebuilt, 4, le32At(b, 4) + static_cast<int32_t>(inner.size() - s.records[6].size()));
             b = rebuilt;
         },
         a, t, {"r5", "r7"}, 0},
    };
}

TEST_F(TaskLogRepairTest, KeepsEveryWholeRecordInItsRegion) {
    const std::vector<Case> cases = damageCases();
    const Sample s = sample();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = s.bytes;
        c.damage(bytes, s);
        writeLog(bytes);
        FTDataFile file;
        TaskLogRepair repair;
        ASSERT_EQ(file.initRepairing(dir(), repair), 0);
        EXPECT_TRUE(repair.repaired);
        EXPECT_EQ(repair.sizesRepaired, c.sizesRepaired);
        EXPECT_EQ(applied(file), c.applied);
        EXPECT_EQ(taken(file), c.taken);
        EXPECT_EQ(queued(file), c.queued);
        EXPECT_EQ(repair.keptTotal(), static_cast<int>(c.applied.size() + c.taken.size() + c.queued.size()));
        EXPECT_EQ(testsupport::readFile(testsupport::u8(repair.setAsidePath)), bytes);
        // The rebuilt log takes appends and shows them last.
        ASSERT_EQ(file.appendTask(makeInsert(u"a", "new").get()), 0);
        Ids after = queued(file);
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back(), "new");
        ASSERT_EQ(file.unInit(), 0);
        std::remove(testsupport::u8(repair.setAsidePath).c_str());
    }
}

// An intact log, one with an append cut short after its end, and one of the older layout
// are left as they are: nothing is rewritten or set aside.
TEST_F(TaskLogRepairTest, IntactLogsAreNotRewritten) {
    const Sample s = sample();
    const std::string cases[] = {
        s.bytes,
        s.bytes + s.records[0].substr(0, 11),
        Bytes().i32(1).i32(16).i32(16).i32(16).data(),
    };
    for (const std::string& bytes : cases) {
        writeLog(bytes);
        FTDataFile file;
        TaskLogRepair repair;
        ASSERT_EQ(file.initRepairing(dir(), repair), 0);
        EXPECT_FALSE(repair.repaired);
        EXPECT_EQ(fileBytes(), bytes);
        ASSERT_EQ(file.unInit(), 0);
    }
    int entries = 0;
    DIR* d = opendir(m_dir.path().c_str());
    while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(entries, 1) << "only record.dat";
}

// The start-up check that reads the log through a moving window passes only logs that the
// full scan leaves as they are: every damage above fails it, the intact log passes. Each
// read hands out a fresh copy, so a pointer kept past the next read would be caught.
TEST_F(TaskLogRepairTest, WindowedCheckPassesOnlyWhatTheScanKeepsAsItIs) {
    const Sample s = sample();
    auto intact = [](const std::string& bytes) {
        std::unique_ptr<std::string> window;
        return tasklog::chainIsIntact(static_cast<int64_t>(bytes.size()), [&](int64_t offset, int64_t count) {
            EXPECT_LE(offset + count, static_cast<int64_t>(bytes.size()));
            window = std::make_unique<std::string>(bytes.substr(static_cast<size_t>(offset), static_cast<size_t>(count)));
            return window->data();
        });
    };
    EXPECT_TRUE(intact(s.bytes));
    EXPECT_FALSE(tasklog::scanLog(s.bytes).isDamaged());
    for (const Case& c : damageCases()) {
        SCOPED_TRACE(c.name);
        std::string bytes = s.bytes;
        c.damage(bytes, s);
        EXPECT_TRUE(tasklog::scanLog(bytes).isDamaged());
        EXPECT_FALSE(intact(bytes));
    }
    // A read that fails is no pass.
    EXPECT_FALSE(tasklog::chainIsIntact(static_cast<int64_t>(s.bytes.size()),
                                        [](int64_t, int64_t) -> const char* { return nullptr; }));
}

// What was kept and what was not reaches the log at level 8.
TEST_F(TaskLogRepairTest, LogsWhatWasKeptAndWhatWasNot) {
    const Sample s = sample();
    std::string bytes = s.bytes;
    bytes[s.at[6]] ^= 0x40;
    writeLog(bytes);
    FTDataFile file;
    TaskLogRepair repair;
    ASSERT_EQ(file.initRepairing(dir(), repair), 0);
    const std::string text = log();
    EXPECT_NE(text.find("kept 6 records (2 applied, 2 taken, 2 queued, 0 with a repaired size), lost " +
                        std::to_string(s.records[6].size()) + " bytes in 1 places"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("not kept: bytes " + std::to_string(s.at[6]) + " to " + std::to_string(s.at[7]) +
                        " of the queued region"),
              std::string::npos)
        << text;
}

}  // namespace
