// Byte layout of record.dat and little-endian helpers shared by its writer and reader.
//
//   current layout (version 0x01000000)        older layout (version 1, convert only)
//   0  int32 version                            0  int32 version = 1
//   4  int32 endsize         end of last record 4  int32 indexseeksize
//   8  int32 indexseeksize   queued from here   8  int32 backendseeksize
//   12 int32 backendseeksize taken from here    12 int32 backupseeksize
//   16 int32 backupseeksize  applied from here  16 records up to the file size
//   20 20 zero bytes
//   40 records
//
//   record: int32 magic (the task's record version) | int32 size (>= 1) | size bytes of
//   content (FTTask::serialize; the first two bytes are the operation code)
//
// 40 <= backupseeksize <= backendseeksize <= indexseeksize <= endsize <= file size. Bytes
// after endsize belong to no record: an append cut short leaves them, the next overwrites.
//
// Nothing here needs more than the C++ library: the command line reads the log through
// this header too (quarnix stats), so there is one description of the bytes.
#ifndef QUARNIX_TASK_TASK_LOG_FORMAT_H
#define QUARNIX_TASK_TASK_LOG_FORMAT_H

#include <climits>
#include <cstdint>
#include <cstring>

// Operation codes, the first two bytes of a record's content. kOpSkip and kOpDeleteIndex
// are set only in memory by the start-up replay and are never written to the task log.
constexpr int16_t kOpInsert = 11;
constexpr int16_t kOpDelete = 21;
constexpr int16_t kOpAddAccount = 31;
constexpr int16_t kOpRemoveAccount = 41;
constexpr int16_t kOpUpdate = 61;
constexpr int16_t kOpDeleteIndex = 71;
constexpr int16_t kOpReIndex = 81;
constexpr int16_t kOpSkip = 201;

// Record versions (the magic of a record in the task log). Below kRecordVersionDataPath
// the account id is stored in the system code page and account tasks carry their data
// path in a field; below kRecordVersionTyped fields carry no type.
constexpr int32_t kRecordVersionLegacy = 0x00001234;
constexpr int32_t kRecordVersionTyped = 0x01000000;
constexpr int32_t kRecordVersionDataPath = 0x01000001;
constexpr int32_t kRecordVersionCurrent = kRecordVersionDataPath;

namespace tasklog {

// The log in its data directory, and the names its replacements are built under.
constexpr char16_t kRecordFileName[] = u"record.dat";
constexpr char16_t kTempFileName[] = u"record_temp.dat";
constexpr char16_t kConvertFileName[] = u"recordconvert.dat";

constexpr int32_t kVersionCurrent = 0x01000000;
constexpr int32_t kVersionOld = 1;
constexpr int kHeaderSize = 40;
constexpr int kOldHeaderSize = 16;
// Version and the four offsets: the part a boundary move rewrites.
constexpr int kHeaderFieldsSize = 20;
constexpr int kRecordFrameSize = 8;
constexpr int kInitialContentBuffer = 16 * 1024;

inline void putLe16(char* out, int16_t value) {
    uint16_t v = static_cast<uint16_t>(value);
    out[0] = static_cast<char>(v & 0xff);
    out[1] = static_cast<char>(v >> 8);
}

inline void putLe32(char* out, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

inline int16_t getLe16(const char* in) {
    uint16_t v = static_cast<uint16_t>(static_cast<unsigned char>(in[0]) |
                                       (static_cast<unsigned char>(in[1]) << 8));
    return static_cast<int16_t>(v);
}

inline int32_t getLe32(const char* in) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return static_cast<int32_t>(v);
}

// The version and the four offsets, the first kHeaderFieldsSize bytes of the header.
inline void putHeaderFields(char* out, int32_t version, int32_t endSize, int32_t indexSeekSize,
                            int32_t backendSeekSize, int32_t backupSeekSize) {
    putLe32(out, version);
    putLe32(out + 4, endSize);
    putLe32(out + 8, indexSeekSize);
    putLe32(out + 12, backendSeekSize);
    putLe32(out + 16, backupSeekSize);
}

inline bool isRecordVersion(int32_t magic) {
    return magic == kRecordVersionLegacy || magic == kRecordVersionTyped || magic == kRecordVersionDataPath;
}

// Any version from kVersionCurrent on is read with the current layout.
inline bool isKnownVersion(int32_t version) { return version >= kVersionCurrent || version == kVersionOld; }

// How many bytes from the start of the file hold the header's fields of that version.
inline int headerFieldsSize(int32_t version) {
    return version >= kVersionCurrent ? kHeaderFieldsSize : kOldHeaderSize;
}

struct HeaderFields {
    int32_t version;
    int32_t endSize;
    int32_t indexSeekSize;
    int32_t backendSeekSize;
    int32_t backupSeekSize;
};

// Decodes the first headerFieldsSize(version) bytes of a file of fileSize bytes. The older
// layout has no end mark: its records run to the end of the file, so a file longer than its
// 32-bit offsets can describe is refused, as is an unknown version.
inline bool decodeHeader(const char* bytes, int64_t fileSize, HeaderFields& out) {
    const int32_t version = getLe32(bytes);
    if (version >= kVersionCurrent) {
        out = HeaderFields{version, getLe32(bytes + 4), getLe32(bytes + 8), getLe32(bytes + 12), getLe32(bytes + 16)};
        return true;
    }
    if (version != kVersionOld || fileSize > INT32_MAX) return false;
    out = HeaderFields{version, static_cast<int32_t>(fileSize), getLe32(bytes + 4), getLe32(bytes + 8),
                       getLe32(bytes + 12)};
    return true;
}

// Offset of the first record.
inline int32_t firstRecordOffset(int32_t version) { return version == kVersionOld ? kOldHeaderSize : kHeaderSize; }

// The regions follow each other as the layout above says, and end inside the file.
inline bool regionsInOrder(const HeaderFields& h, int64_t fileSize) {
    return firstRecordOffset(h.version) <= h.backupSeekSize && h.backupSeekSize <= h.backendSeekSize &&
           h.backendSeekSize <= h.indexSeekSize && h.indexSeekSize <= h.endSize && h.endSize <= fileSize;
}

}  // namespace tasklog

#endif
