/*
 * Walks the source chunk by chunk, reads the same range of the destination beside it and compares
 * the two in memory, block by block. Neighbouring blocks that differ are merged into one write.
 * The length is settled after the last chunk, and the flush comes last so that it covers both the
 * writes and the cut. Both handles are closed on return and on a throw alike.
 */
#include "os/file_update.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "os/file.h"

namespace NOsAbstract {

namespace {

constexpr int64_t kChunkBytes = 256 * 1024;

class HandleCloser {
public:
    explicit HandleCloser(FileHandle handle) : m_handle(handle) {}
    ~HandleCloser() { OSCloseFile(m_handle); }
    HandleCloser(const HandleCloser&) = delete;
    HandleCloser& operator=(const HandleCloser&) = delete;

private:
    FileHandle m_handle;
};

// Reads count bytes at offset; fewer only at the end of the file.
int64_t readAt(FileHandle handle, int64_t offset, char* buffer, int64_t count) {
    OSSeekFile(handle, offset, kSeekBegin);
    return OSReadFile(handle, buffer, count);
}

}  // namespace

int64_t OSUpdateFileCopy(const std::u16string& destination, const std::u16string& source, int64_t blockBytes,
                         bool trustDestination) {
    if (blockBytes <= 0) blockBytes = kChunkBytes;
    FileHandle in = OSOpenFileW(source, false, false, true);
    HandleCloser closeIn(in);
    FileHandle out = OSOpenOrCreateFile2W(destination);
    HandleCloser closeOut(out);
    if (OSSameFile(in, out)) return 0;

    const int64_t size = OSGetFileSize(in);
    const int64_t oldSize = OSGetFileSize(out);
    const int64_t comparable = trustDestination ? oldSize : 0;
    // Rounded down to whole blocks so that no block straddles two chunks: blocks of 100000 bytes
    // give chunks of 200000. A block larger than kChunkBytes makes the division 0, and the chunk
    // is then one block.
    const int64_t chunkBytes = std::max(blockBytes, kChunkBytes / blockBytes * blockBytes);
    std::vector<char> wanted(static_cast<size_t>(chunkBytes));
    std::vector<char> present(static_cast<size_t>(chunkBytes));
    int64_t written = 0;
    for (int64_t offset = 0; offset < size; offset += chunkBytes) {
        const int64_t length = std::min(chunkBytes, size - offset);
        if (readAt(in, offset, wanted.data(), length) != length) {
            throw COSException("Read file error!", __FILE__, "OSUpdateFileCopy", __LINE__);
        }
        const int64_t have =
            offset < comparable ? readAt(out, offset, present.data(), std::min(length, comparable - offset)) : 0;
        // Runs of differing blocks are written with one call each.
        auto writeRun = [&](int64_t from, int64_t to) {
            OSSeekFile(out, offset + from, kSeekBegin);
            OSWriteFile(out, &wanted[static_cast<size_t>(from)], to - from);
            written += to - from;
        };
        int64_t runStart = -1;
        for (int64_t block = 0; block < length; block += blockBytes) {
            const int64_t blockLength = std::min(blockBytes, length - block);
            // A block reaching past have differs without a look at present, whose bytes there are
            // left over from an earlier chunk or were never read.
            const bool differs = block + blockLength > have ||
                                 std::memcmp(&wanted[static_cast<size_t>(block)], &present[static_cast<size_t>(block)],
                                             static_cast<size_t>(blockLength)) != 0;
            if (differs && runStart < 0) runStart = block;
            if (!differs && runStart >= 0) {
                writeRun(runStart, block);
                runStart = -1;
            }
        }
        if (runStart >= 0) writeRun(runStart, length);
    }
    // An empty source skips the loop and is handled here alone, by cutting the destination to 0.
    if (oldSize != size) OSTruncateFile(out, size);
    if (written != 0 || oldSize != size) OSFlushFile(out);
    return written;
}

}  // namespace NOsAbstract
