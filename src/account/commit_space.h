// Disk space for a batch's commit, claimed before the commit starts. The search library
// (Xapian 1.4) ends the process when a write fails for want of space in the middle of a
// commit: an exception escapes a cleanup that writes again. Room allocated past the end
// of its files beforehand turns a full disk into a batch refused before anything is
// written (kErrDiskFull), which the worker retries once space is free.
//
// A little room left over is kept for the commits after (kKeptRoom a file at most, and only
// while the volume has kKeepRoomWhenFree free): a lone write then claims and gives back
// nothing, which spares it eight system calls, two of them changes of the files' metadata.
// Room is claimed again whenever a file no longer holds what was claimed (it was replaced,
// or cut and written anew).
#ifndef QUARNIX_ACCOUNT_COMMIT_SPACE_H
#define QUARNIX_ACCOUNT_COMMIT_SPACE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "os/file.h"

class CommitSpace {
public:
    // Room is kept only while the volume has keepRoomWhenFree bytes free besides.
    explicit CommitSpace(std::u16string indexPath, int64_t keepRoomWhenFree = kKeepRoomWhenFree);

    // Claims room for the commit of a batch of this many tasks, by what earlier commits
    // grew the files per task (twice that where the volume has it, else once, else the
    // least): kOk, or kErrDiskFull when not even the least fits.
    int reserve(size_t tasks);
    // After a commit of the batch reserve was asked for: learns how much each file grew.
    void committed(size_t tasks);
    // After the commit, whether it was made or not: gives back the room it did not use,
    // which would otherwise stay taken past the files' ends, but for up to kKeptRoom a file.
    void release();

    // Bytes each file grows by per task, as learnt so far; the first commits assume this.
    static constexpr int64_t kAssumedGrowthPerTask = 1024;
    // Least room claimed for each file.
    static constexpr int64_t kLeastReserve = 64 * 1024;
    // Most room past a file's end kept after a commit.
    static constexpr int64_t kKeptRoom = 1024 * 1024;
    // Free bytes of the volume below which no room is kept.
    static constexpr int64_t kKeepRoomWhenFree = int64_t(256) << 20;

private:
    struct Table {
        std::u16string path;
        int64_t sizeBefore = -1;  // at reserve; -1: missing then
        bool reserved = false;
        int64_t growthPerTask = kAssumedGrowthPerTask;
        // Where the room last claimed ends, and in which file; -1: none is known.
        int64_t roomEnd = -1;
        uint64_t device = 0;
        uint64_t inode = 0;
    };
    // Whether the room claimed before still stands past the file's end, wanted bytes at least.
    static bool holdsRoom(const Table& table, const NOsAbstract::FileSpace& file, int64_t wanted);
    std::vector<Table> m_tables;
    int64_t m_keepRoomWhenFree;
};

// Gives back what a CommitSpace reserved when the scope ends, however it ends.
class CommitSpaceScope {
public:
    explicit CommitSpaceScope(CommitSpace& space) : m_space(space) {}
    ~CommitSpaceScope() { m_space.release(); }
    CommitSpaceScope(const CommitSpaceScope&) = delete;
    CommitSpaceScope& operator=(const CommitSpaceScope&) = delete;

private:
    CommitSpace& m_space;
};

#endif
