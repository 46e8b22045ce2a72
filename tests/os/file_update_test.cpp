// Updating a copy block by block: the result is always the source's bytes, and only the
// blocks that differ are written.
#include "os/file_update.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/file.h"
#include "support/test_support.h"

using namespace NOsAbstract;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Repeats each letter for one whole block, so a test can name the blocks that differ: "ab" with 16
// bytes is sixteen a's and then sixteen b's.
std::string blocks(const std::string& letters, size_t blockBytes) {
    std::string out;
    for (char c : letters) out.append(blockBytes, c);
    return out;
}

TEST(FileUpdateTest, CopyHoldsTheSourceAndWritesOnlyWhatDiffers) {
    constexpr int64_t kBlock = 16;
    struct Case {
        const char* name;
        bool destinationExists;
        std::string destination;
        std::string source;
        // The byte count the call must return, which is what was written and not the size of the
        // file.
        int64_t written;
    };
    // Source chunks are 256 KiB: a source that long reaches a second chunk.
    const std::string big = blocks(std::string(16384, 'a') + "b", kBlock);
    // The text is 16385 blocks, 262160 bytes, so its last block lies just past the 262144 bytes of
    // the first chunk. One changed byte there must cost that one block, 16 bytes.
    std::string bigChanged = big;
    bigChanged[big.size() - 1] = 'z';
    // In "two runs" blocks 0, 3 and 4 differ, so 48 bytes are written. A last block that is not
    // full counts by its real length: 3 bytes, not 16. Cutting a longer destination writes
    // nothing.
    const std::vector<Case> cases = {
        {"missing destination", false, "", blocks("abc", kBlock), 3 * kBlock},
        {"same content", true, blocks("abc", kBlock), blocks("abc", kBlock), 0},
        {"one block in the middle", true, blocks("abc", kBlock), blocks("axc", kBlock), kBlock},
        {"two runs", true, blocks("abcde", kBlock), blocks("xbcyz", kBlock), 3 * kBlock},
        {"longer destination is cut", true, blocks("abcd", kBlock), blocks("ab", kBlock), 0},
        {"shorter destination grows", true, blocks("a", kBlock), blocks("abc", kBlock), 2 * kBlock},
        {"partial last block", true, blocks("ab", kBlock) + "xyz", blocks("ab", kBlock) + "xyw", 3},
        {"empty source", true, "data", "", 0},
        {"change in the second chunk", true, big, bigChanged, kBlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each row, or the first row would find a copy left behind.
        testsupport::TempDir dir;
        writeFile(dir.file("source"), c.source);
        if (c.destinationExists) writeFile(dir.file("copy"), c.destination);
        EXPECT_EQ(c.written, OSUpdateFileCopy(dir.wideFile("copy"), dir.wideFile("source"), kBlock));
        EXPECT_TRUE(readFile(dir.file("copy")) == c.source);
    }
}

// A destination that cannot be vouched for is rewritten whole, and still cut to size.
TEST(FileUpdateTest, UntrustedDestinationIsRewrittenWhole) {
    testsupport::TempDir dir;
    const std::string content = blocks("abc", 16);
    writeFile(dir.file("source"), content);
    writeFile(dir.file("copy"), content + "tail");
    // The last argument declares the destination unreliable, so all 48 bytes are written although
    // the first 48 already match.
    EXPECT_EQ(48, OSUpdateFileCopy(dir.wideFile("copy"), dir.wideFile("source"), 16, false));
    EXPECT_TRUE(readFile(dir.file("copy")) == content);
    writeFile(dir.file("source"), "");
    // Nothing is left to write, but the 48 bytes from the step above must still be cut away.
    EXPECT_EQ(0, OSUpdateFileCopy(dir.wideFile("copy"), dir.wideFile("source"), 16, false));
    EXPECT_TRUE(readFile(dir.file("copy")).empty());
}

TEST(FileUpdateTest, MissingSourceThrowsAndCreatesNothing) {
    testsupport::TempDir dir;
    EXPECT_THROW(OSUpdateFileCopy(dir.wideFile("copy"), dir.wideFile("none"), 16), COSException);
    // The source has to be opened before the destination is created; in the other order an empty
    // copy would remain.
    EXPECT_FALSE(testsupport::pathExists(dir.file("copy")));
}

}  // namespace
