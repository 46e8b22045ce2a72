/*
 * Builds small task logs byte by byte in a temporary directory and checks what
 * cli::readTaskLogStats counts in them. The helpers write the header and the framed records; the
 * header's offsets decide which region each record belongs to. A false return means the file could
 * not be read as a task log, while damage inside a recognised log returns true and is described in
 * the stats.
 */
#include <gtest/gtest.h>

#include "cli/task_log_stats.h"
#include "support/test_support.h"

namespace {

// Writes the low byte first, so 40 becomes 28 00 00 00 in hex. The cast to unsigned keeps the
// shift well defined for negative values.
void le32(std::string& out, int32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff);
}

// A frame is magic, size and content. The size includes the two bytes of the kind but not the 8
// bytes before it, so a content size of 30 takes 38 bytes in the file. It must be at least 2, or
// the subtraction below wraps around.
std::string record(int16_t kind, size_t contentSize, int32_t magic = 0x01000001) {
    std::string r;
    le32(r, magic);
    le32(r, static_cast<int32_t>(contentSize));
    r += static_cast<char>(kind & 0xff);
    r += static_cast<char>((kind >> 8) & 0xff);
    r += std::string(contentSize - 2, 'x');
    return r;
}

// Five integers and 20 zero bytes make a 40-byte header. The offsets count from the start of the
// file, so the first record is at 40.
std::string header(int32_t end, int32_t index, int32_t backend, int32_t backup) {
    std::string h;
    le32(h, 0x01000000);
    le32(h, end);
    le32(h, index);
    le32(h, backend);
    le32(h, backup);
    return h + std::string(20, '\0');
}

// Records land in the region their offset falls in: done, applied, taken, queued.
TEST(TaskLogStatsTest, CountsTasksPerRegionAndKind) {
    testsupport::TempDir dir;
    // The offsets below come to 78, 116, 144 and 210: done is 40 to 78, applied 78 to 116, taken
    // 116 to 144, and queued 144 to 210 with two records.
    std::string records = record(11, 30) + record(11, 30) + record(61, 20) + record(21, 10) + record(31, 40);
    // sizes with frames: 38, 38, 28, 18, 48
    int32_t backup = 40 + 38, backend = backup + 38, index = backend + 28, end = index + 18 + 48;
    // Bytes after endsize belong to an append that never finished.
    testsupport::writeFile(dir.file("record.dat"), header(end, index, backend, backup) + records + "torn");
    cli::TaskLogStats stats;
    std::string error;
    ASSERT_TRUE(cli::readTaskLogStats(dir.file("record.dat"), stats, error)) << error;
    EXPECT_TRUE(stats.present);
    EXPECT_EQ("", stats.damage);
    EXPECT_EQ(1, stats.done.tasks);
    EXPECT_EQ(1, stats.applied.tasks);
    // The bytes include the frame: 30 + 8.
    EXPECT_EQ(38, stats.applied.bytes);
    EXPECT_EQ(1, stats.taken.tasks);
    EXPECT_EQ(1, stats.taken.kinds[61]);
    EXPECT_EQ(2, stats.queued.tasks);
    EXPECT_EQ(1, stats.queued.kinds[21]);
    EXPECT_EQ(1, stats.queued.kinds[31]);
    EXPECT_EQ("add account", cli::taskKindName(31));

    // Only the taken and queued regions: the same counts there, nothing read before them.
    cli::TaskLogStats pending;
    ASSERT_TRUE(cli::readTaskLogStats(dir.file("record.dat"), pending, error, true)) << error;
    EXPECT_EQ("", pending.damage);
    EXPECT_EQ(0, pending.done.tasks + pending.applied.tasks);
    EXPECT_EQ(1, pending.taken.tasks);
    EXPECT_EQ(2, pending.queued.tasks);
    EXPECT_EQ(1, pending.queued.kinds[31]);
}

TEST(TaskLogStatsTest, ReportsMissingDamagedAndForeignFiles) {
    testsupport::TempDir dir;
    cli::TaskLogStats stats;
    std::string error;
    // A log that does not exist is no error; it is reported through the present flag.
    ASSERT_TRUE(cli::readTaskLogStats(dir.file("record.dat"), stats, error));
    EXPECT_FALSE(stats.present);

    // A bad magic stops the walk; what came before is counted.
    std::string bad = record(11, 10) + record(11, 10, 0x7777);
    // All regions before the queue are empty, so both records are queued. The first takes 40 to
    // 58, which makes 58 the offset of the bad magic.
    testsupport::writeFile(dir.file("record.dat"), header(40 + 36, 40, 40, 40) + bad);
    ASSERT_TRUE(cli::readTaskLogStats(dir.file("record.dat"), stats, error));
    EXPECT_EQ(1, stats.queued.tasks);
    EXPECT_NE(std::string::npos, stats.damage.find("offset 58"));

    // The end mark lies far beyond the 40 bytes the file has.
    testsupport::writeFile(dir.file("record.dat"), header(500, 40, 40, 40));
    ASSERT_TRUE(cli::readTaskLogStats(dir.file("record.dat"), stats, error));
    EXPECT_NE(std::string::npos, stats.damage.find("out of order"));

    std::string foreign;
    le32(foreign, 2);
    // Padded to 40 bytes, a full header, so that the version is what gets refused and not the
    // length.
    testsupport::writeFile(dir.file("record.dat"), foreign + std::string(36, '\0'));
    EXPECT_FALSE(cli::readTaskLogStats(dir.file("record.dat"), stats, error));
    EXPECT_NE(std::string::npos, error.find("version 2"));

    testsupport::writeFile(dir.file("record.dat"), "short");
    EXPECT_FALSE(cli::readTaskLogStats(dir.file("record.dat"), stats, error));
}

// The older layout has a 16-byte header and no end mark.
TEST(TaskLogStatsTest, ReadsTheOlderLayout) {
    testsupport::TempDir dir;
    std::string h;
    le32(h, 1);
    le32(h, 16 + 18);  // indexseeksize: the first record is taken
    le32(h, 16);
    le32(h, 16);
    // Both records are counted although their magic is not the newer layout's. They take 16 to 34
    // and 34 to 52.
    testsupport::writeFile(dir.file("record.dat"), h + record(11, 10, 0x1234) + record(21, 10, 0x1234));
    cli::TaskLogStats stats;
    std::string error;
    ASSERT_TRUE(cli::readTaskLogStats(dir.file("record.dat"), stats, error)) << error;
    EXPECT_EQ(1, stats.taken.tasks);
    EXPECT_EQ(1, stats.queued.tasks);
    EXPECT_EQ(52, stats.endSize);

    // A header alone is an empty log, as the engine reads it.
    std::string empty;
    le32(empty, 1);
    for (int i = 0; i < 3; ++i) le32(empty, 16);
    testsupport::writeFile(dir.file("record.dat"), empty);
    ASSERT_TRUE(cli::readTaskLogStats(dir.file("record.dat"), stats, error)) << error;
    EXPECT_EQ("", stats.damage);
    EXPECT_EQ(16, stats.endSize);
    // The stats still held one queued task from the previous call, so this also shows that each
    // read starts from zero.
    EXPECT_EQ(0, stats.queued.tasks);
}

}  // namespace
