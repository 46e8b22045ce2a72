// A task log damaged anywhere (cut short, bytes flipped, lengths rewritten) must give a
// code or whole, valid tasks: never a crash, a hang, an out-of-bounds read or a leak
// (run under the sanitizer build).
#include "task/ft_data_file.h"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "task/data_file_fixture.h"

using namespace tasktest;

namespace {

// Makes a task ready for record(). The table name is set for the insert, delete and update
// operations and left empty for others, and the data path is set just on tasks that turn out to be
// an FTDataPathTask.
std::unique_ptr<FTTask> build(int16_t op, const std::string& id, int32_t version,
                              std::initializer_list<FTField> fields) {
    std::unique_ptr<FTTask> task(FTTask::createTask(op));
    task->setAccountId(testsupport::u16(id));
    task->setTableName(op == kOpInsert || op == kOpDelete || op == kOpUpdate ? "mail" : "");
    for (const FTField& f : fields) task->addField(f);
    task->setRecordVersion(version);
    if (auto* dp = dynamic_cast<FTDataPathTask*>(task.get())) dp->setDataPath(u"/data/" + task->getAccountId());
    return task;
}

// Records for every region and record version.
std::vector<std::string> sampleRecords() {
    // The order matters: sampleLog cuts the regions by index into this list, so inserting or
    // moving an entry shifts the region boundaries.
    std::vector<std::unique_ptr<FTTask>> tasks;
    tasks.push_back(build(kOpInsert, "done", kRecordVersionCurrent, {FTField("id", "0")}));
    tasks.push_back(build(kOpInsert, "acc", kRecordVersionCurrent,
                          {FTField("id", "1"), FTField("body", "<p>x</p>", QuarnField::FIELD_HTML)}));
    tasks.push_back(build(kOpRemoveAccount, "rm", kRecordVersionCurrent, {FTField("delIndex", "Y")}));
    tasks.push_back(build(kOpUpdate, "acc", kRecordVersionLegacy, {FTField("id", "2"), FTField("s", "v")}));
    tasks.push_back(build(kOpAddAccount, "new", kRecordVersionTyped, {FTField("dataPath", "/d/new")}));
    tasks.push_back(build(kOpDelete, "acc", kRecordVersionCurrent, {FTField("id", "3")}));
    tasks.push_back(build(kOpReIndex, "acc", kRecordVersionCurrent, {}));
    std::vector<std::string> out;
    for (auto& task : tasks) out.push_back(record(*task));
    return out;
}

// Regions: done = record 0, applied = 1..2, taken = 3..4, queued = 5..6.
std::string sampleLog(bool versionOne) {
    std::vector<std::string> records = sampleRecords();
    // The version-1 header is four 32-bit integers (16 bytes) and has no end offset; the current
    // one takes 40 bytes.
    int32_t start = versionOne ? 16 : 40;
    std::vector<int32_t> at;
    std::string body;
    for (const std::string& r : records) {
        // at[i] is the file offset where record i starts, header included. With the current layout
        // at[0] is 40, and at[1] is 40 plus the size of record 0, which is where the applied
        // region begins.
        at.push_back(start + static_cast<int32_t>(body.size()));
        body += r;
    }
    int32_t end = start + static_cast<int32_t>(body.size());
    if (versionOne) return Bytes().i32(1).i32(at[5]).i32(at[3]).i32(at[1]).data() + body;
    return header(0x01000000, end, at[5], at[3], at[1]) + body;
}

// A task counts as whole if its operation and version may be stored and if serializing it fills
// exactly the size it announces. A task built from half-read data would be expected to miss one of
// the two.
bool isWhole(FTTask* task) {
    if (!FTTask::isStorable(task->getOperation(), task->getRecordVersion())) return false;
    std::string bytes(static_cast<size_t>(task->getSerializeSize()), '\0');
    return task->serialize(&bytes[0], static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

// Runs damaged copies of a log through one cycle of open, convert, read and append. The cases
// share a directory, and check() overwrites record.dat for each of them.
class FTDataFileDamageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Thousands of refusals: keep only the lines that would show a fault.
        LogInit(9, false, nullptr);
    }
    void TearDown() override {
        LogClose();
    }

    // Runs one region reader, passed as a member pointer. A failure must be a negative code with
    // an empty list, so a caller never gets part of a region along with an error.
    int readAll(FTDataFile& file, int (FTDataFile::*reader)(FTTaskList&), const std::string& what) {
        FTTaskList tasks;
        int rc = (file.*reader)(tasks);
        if (rc != 0) {
            EXPECT_LT(rc, 0) << what;
            EXPECT_TRUE(tasks.empty()) << what;
        }
        for (const auto& task : tasks) EXPECT_TRUE(isWhole(task.get())) << what;
        tasks.clear();
        return rc;
    }

    // Passes one file image through the log. Refusal at init is a valid outcome, but just with the
    // two codes for a bad format or a failed read; an image that opens goes on to the readers,
    // whose failures are allowed too.
    void check(const std::string& bytes, const std::string& what) {
        testsupport::writeFile(m_dir.file("record.dat"), bytes);
        FTDataFile file;
        int rc = file.init(m_dir.widePath());
        if (rc != 0) {
            EXPECT_TRUE(rc == kErrDataFileFormat || rc == kErrDataFileRead) << what << " rc " << rc;
            return;
        }
        if (file.header().version == 1) {
            // A refused conversion is fine here; the readers below then run against the
            // unconverted file.
            int converted = file.convertVer0001ToCurVer();
            EXPECT_LE(converted, 0) << what;
        }
        readAll(file, &FTDataFile::getBackups, what);
        readAll(file, &FTDataFile::getBackends, what);
        int queuedRc = readAll(file, &FTDataFile::getIndexs, what);
        // Appends cost two fsyncs: every fifth case is enough to cover every region of damage.
        if (m_checks++ % 5 != 0) return;
        // A log that reads must go on taking appends, and show them last.
        std::unique_ptr<FTTask> task(makeInsert(u"a", "appended"));
        int appended = file.appendTask(task.get());
        // The new task is looked for just when the queued region was readable before and the
        // append was accepted, since damage may rightly make either fail.
        if (queuedRc == 0 && appended == 0) {
            FTTaskList tasks;
            ASSERT_EQ(file.getIndexs(tasks), 0) << what;
            ASSERT_FALSE(tasks.empty()) << what;
            EXPECT_EQ(tasks.back()->getFields().front().value, "appended") << what;
            tasks.clear();
        }
    }

    // For a log of N bytes this makes N truncations, 3N byte flips and N-3 rewrites per value.
    // With six values that is 10N-18 cases, so a longer sample log costs time quickly.
    void damageEverywhere(const std::string& valid, std::initializer_list<int32_t> values) {
        for (size_t cut = 0; cut < valid.size(); ++cut) check(valid.substr(0, cut), "cut " + std::to_string(cut));
        for (size_t pos = 0; pos < valid.size(); ++pos) {
            for (unsigned char mask : {0x01, 0x80, 0xff}) {
                std::string bytes = valid;
                bytes[pos] = static_cast<char>(bytes[pos] ^ mask);
                check(bytes, "flip " + std::to_string(pos) + "/" + std::to_string(mask));
            }
            // The last three positions have no room for a 4-byte value; replacing there would
            // lengthen the file.
            if (pos + 4 > valid.size()) continue;
            for (int32_t value : values) {
                std::string bytes = valid;
                // Positions advance by one byte, so the value also lands across the border of two
                // neighbouring fields.
                bytes.replace(pos, 4, Bytes().i32(value).data());
                check(bytes, "int " + std::to_string(pos) + "=" + std::to_string(value));
            }
        }
    }

    testsupport::TempDir m_dir;
    // Counts the cases that got past init, not all cases. It starts at 0, so the first log that
    // opens takes the append step.
    unsigned m_checks = 0;
};

TEST_F(FTDataFileDamageTest, CurrentLayoutSurvivesAnyDamage) {
    std::string valid = sampleLog(false);
    check(valid, "undamaged");
    // The two extremes are there for offset and length sums: adding anything positive to
    // 0x7fffffff overflows 32 bits.
    damageEverywhere(valid, {0, 1, -1, 7, 0x7fffffff, static_cast<int32_t>(0x80000000)});
}

// Each readable case converts the file (several fsyncs), so fewer rewritten values here.
TEST_F(FTDataFileDamageTest, VersionOneLayoutSurvivesAnyDamageThroughConversion) {
    std::string valid = sampleLog(true);
    damageEverywhere(valid, {-1, 0x7fffffff});
}

}  // namespace
