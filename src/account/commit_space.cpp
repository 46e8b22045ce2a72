#include "account/commit_space.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/error_codes.h"
#include "os/file.h"
#include "os/log.h"
#include "os/text_convert.h"

namespace {

// The files a commit appends to; the others are rewritten whole, and small.
const char* const kTableFiles[] = {"postlist.glass", "termlist.glass", "docdata.glass", "position.glass"};

// A batch far larger than any before asks no more than this per file.
constexpr int64_t kMostReserve = int64_t(1) << 30;

}  // namespace

CommitSpace::CommitSpace(std::u16string indexPath, int64_t keepRoomWhenFree) : m_keepRoomWhenFree(keepRoomWhenFree) {
    for (const char* name : kTableFiles) {
        Table table;
        table.path = indexPath + u"/" + utf8ToWide(name);
        m_tables.push_back(std::move(table));
    }
}

int CommitSpace::reserve(size_t tasks) {
    for (Table& table : m_tables) {
        NOsAbstract::FileSpace file;
        // A table the library has not made yet is made small.
        if (!NOsAbstract::OSGetFileSpace(table.path, file)) {
            table.sizeBefore = -1;
            continue;
        }
        table.sizeBefore = file.size;
        const int64_t expected = std::min(kMostReserve, table.growthPerTask * static_cast<int64_t>(tasks));
        table.reserved = true;
        if (holdsRoom(table, file, std::max(2 * expected, kLeastReserve))) continue;
        // Twice what is expected where the volume has it, else as much as expected, else
        // the least: the estimate must not hold back a commit that would fit.
        int error = ENOSPC;
        int64_t claimed = 0;
        for (int64_t bytes : {2 * expected, expected, kLeastReserve}) {
            if (bytes < kLeastReserve) continue;
            error = NOsAbstract::OSReserveSpaceAfterEnd(table.path, bytes);
            claimed = bytes;
            if (error != ENOSPC) break;
        }
        if (error == ENOSPC) {
            table.roomEnd = -1;
            FT_LOG(kLogWarning, "commit of %d tasks refused: no room for the growth of %s", static_cast<int>(tasks),
                   wideToAnsi(table.path).c_str());
            return kErrDiskFull;
        }
        // Any other failure leaves the commit as it was without the reservation.
        if (error != 0) {
            table.roomEnd = -1;
            FT_LOG(kLogWarning, "no room reserved for %s, error code:%d", wideToAnsi(table.path).c_str(), error);
            continue;
        }
        table.roomEnd = file.size + claimed;
        table.device = file.device;
        table.inode = file.inode;
    }
    return kOk;
}

bool CommitSpace::holdsRoom(const Table& table, const NOsAbstract::FileSpace& file, int64_t wanted) {
    // The file's blocks must still reach that far: one replaced, or cut and written anew,
    // has lost the room (a file with holes seems to lack it, and is given it again).
    return table.roomEnd >= 0 && table.device == file.device && table.inode == file.inode &&
           table.roomEnd - file.size >= wanted && file.allocated >= table.roomEnd;
}

void CommitSpace::release() {
    // On a volume short of room, what is kept would be missing to the backup and to the
    // task log's compaction, which the next batches wait for.
    const bool keep = NOsAbstract::OSGetDiskFreeBytes(m_tables.front().path) >= m_keepRoomWhenFree;
    for (Table& table : m_tables) {
        if (!table.reserved) continue;
        table.reserved = false;
        NOsAbstract::FileSpace file;
        if (keep && table.roomEnd >= 0 && NOsAbstract::OSGetFileSpace(table.path, file) && table.device == file.device &&
            table.inode == file.inode && table.roomEnd - file.size <= kKeptRoom) {
            continue;
        }
        table.roomEnd = -1;
        const int error = NOsAbstract::OSReleaseSpaceAfterEnd(table.path);
        if (error != 0) {
            FT_LOG(kLogWarning, "room past the end of %s not given back, error code:%d", wideToAnsi(table.path).c_str(),
                   error);
        }
    }
}

void CommitSpace::committed(size_t tasks) {
    if (tasks == 0) return;
    for (Table& table : m_tables) {
        const int64_t size = NOsAbstract::OSGetPathSize(table.path);
        if (size < 0 || table.sizeBefore < 0 || size <= table.sizeBefore) continue;
        const int64_t perTask = (size - table.sizeBefore + static_cast<int64_t>(tasks) - 1) / static_cast<int64_t>(tasks);
        // A running mean: a file grows unevenly between commits, which the twice as much
        // reserved where there is room allows for.
        table.growthPerTask += (perTask - table.growthPerTask) / 4;
    }
}
