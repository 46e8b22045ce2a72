// Reading a damaged task log by its records instead of by its header.
//
// Every record starts with a magic and a size, so the chain of records from offset 40 can
// be walked without the header, and walked again after a damaged stretch by looking for
// the next place where a record starts. The rule for "a record starts here":
//   - the magic is one of the record versions and the operation code has a task class;
//   - the content reads back as a whole task of that version (every length inside it
//     fits, every field type is known, delete/update/remove-account carry their key
//     field) and the reader uses exactly the record's size;
//   - and, after a damaged stretch only, the record is followed by another such record or
//     ends exactly where the log ends: a payload that happens to hold one record's bytes
//     is not taken for the chain.
// A record whose size field alone is wrong (its content reads whole and the next record
// starts where the content ends) is kept with the size the content gives.
//
// The header's offsets are then checked against the chain: each must lie where a record
// starts (or where the chain ends) and keep the region order. An offset that does not is
// replaced by the one that replays rather than loses: an unusable queued or taken boundary
// turns what follows into taken work (replayed onto the backup after a revert), an
// unusable applied boundary makes everything from the first record applied.
#ifndef QUARNIX_TASK_TASK_LOG_SCAN_H
#define QUARNIX_TASK_TASK_LOG_SCAN_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class FTTask;

namespace tasklog {

// Whether magic is a record version the reader knows.
bool isRecordMagic(int32_t magic);
// Delete, update and remove-account tasks act on their first field; without one the
// record can only be damaged.
bool lacksRequiredFields(const FTTask& task);

// Where each region of a current-layout log starts, as offsets into the file.
struct Boundaries {
    int64_t backupSeek = 0;   // applied from here
    int64_t backendSeek = 0;  // taken from here
    int64_t indexSeek = 0;    // queued from here
    int64_t endSize = 0;      // end of the last record
};

struct ScannedRecord {
    int64_t offset = 0;
    int32_t magic = 0;
    int32_t contentSize = 0;  // what the content really takes (may differ from the stored size)
    bool sizeRepaired = false;
};

struct DamagedRange {
    int64_t from = 0;
    int64_t to = 0;
};

struct ScanResult {
    bool headerReadable = false;  // version current and the four offsets present
    bool headerRepaired = false;  // at least one offset was replaced
    Boundaries boundaries;        // usable offsets, repaired where needed
    std::vector<ScannedRecord> records;  // every whole record in [backupSeek, endSize), in order
    std::vector<DamagedRange> damaged;   // stretches of [backupSeek, endSize) that hold no record
    // True when anything the engine reads had to be repaired or left out.
    bool isDamaged() const;
};

// Scans a current-layout log held in bytes (the whole file).
ScanResult scanLog(const std::string& bytes);

// Whether the log of size bytes is whole without a scan's repairs: the current version, a
// chain of records from offset 40 to the end that each read back at exactly their stored
// size, and header offsets that lie on that chain in order. bytesAt gives count bytes
// from offset (valid until its next call; null when they cannot be read), so the log need
// not be held whole in memory.
// False does not mean damaged: scanLog then decides (older writers' padded records, say).
bool chainIsIntact(int64_t size, const std::function<const char*(int64_t offset, int64_t count)>& bytesAt);

// Which region the record at offset belongs to: 0 applied, 1 taken, 2 queued.
int regionOf(const Boundaries& bounds, int64_t offset);

}  // namespace tasklog

#endif
