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
#ifndef QUARNIX_TASK_TASK_LOG_FORMAT_H
#define QUARNIX_TASK_TASK_LOG_FORMAT_H

#include <cstdint>
#include <cstring>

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

}  // namespace tasklog

#endif
