// The file interface of the platform layer. Operations on open files throw
// COSException on failure; the directory helpers below them report with bool results.
//
// Paths are UTF-16 and joined with "/"; a path that contains a NUL unit names no file
// (it would otherwise be cut short and reach a different one). After any failure,
// OSGetLastError() gives the errno of the failing call, also inside a catch block.
#ifndef QUARNIX_OS_FILE_H
#define QUARNIX_OS_FILE_H

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace NOsAbstract {

using FileHandle = int;
constexpr FileHandle kNoFileHandle = -1;

// Origins of OSSeekFile; any other value counts as kSeekBegin.
constexpr int kSeekBegin = 1;
constexpr int kSeekCurrent = 2;
constexpr int kSeekEnd = 3;

class COSException {
public:
    COSException(const std::string& message, const std::string& file, const std::string& function, int line);

    const std::string& message() const { return m_message; }
    const std::string& file() const { return m_file; }
    const std::string& function() const { return m_function; }
    int line() const { return m_line; }
    // "Exception from <file> Line <line> Function <function>() :<message>"
    std::string description() const;

private:
    std::string m_message;
    std::string m_file;
    std::string m_function;
    int m_line;
};

struct DirectoryEntry {
    std::u16string name;
    // A real directory; a symbolic link counts as a file, so that no walk leaves the tree.
    bool isDirectory;
};

// Throwing operations. Every handle is opened close-on-exec, so that no descriptor leaks
// into the host's child processes.
//
// Share modes have no meaning for POSIX opens. Here an exclusive open (OSOpenFileW without
// share) takes a non-blocking exclusive flock and fails when another open file description
// holds one, in this process or another; shared opens and the two create calls take no
// lock and are never refused. flock belongs to the open file description, so closing the
// handle releases it.
FileHandle OSCreateFile2W(const std::u16string& path);
FileHandle OSOpenOrCreateFile2W(const std::u16string& path);
FileHandle OSOpenFileW(const std::u16string& path, bool write, bool append, bool share);
int64_t OSGetFileSize(FileHandle handle);
// Returns less than count only at the end of the file.
int64_t OSReadFile(FileHandle handle, void* buffer, int64_t count);
int64_t OSWriteFile(FileHandle handle, const void* buffer, int64_t count);
void OSSeekFile(FileHandle handle, int64_t offset, int origin);
// fsync: data and metadata reach the disk.
void OSFlushFile(FileHandle handle);
// Asks the kernel to forget the file's clean cached pages, so that the next reads come
// from the disk. Best effort: false when the hint was refused.
bool OSDropCachedPages(FileHandle handle);
// Cuts or extends the file to size bytes; the position is unchanged. "Truncate file error!"
void OSTruncateFile(FileHandle handle, int64_t size);

// Non-throwing operations.
bool OSCloseFile(FileHandle handle);
// True when the file was deleted; a directory is never deleted here.
bool OSRemoveFile(const std::u16string& path);
// rename(2) over the destination (atomic), then fsync of the destination's directory.
// False when either failed: a rename that is not on disk may be undone by a power cut, so
// the caller must not rely on it (the source is gone all the same).
bool OSReplaceFile(const std::u16string& source, const std::u16string& destination);
// Renames a file or directory; fails (errno EEXIST) when the destination exists. The
// directories of both names are fsynced afterwards; false when that failed too.
bool OSRenameNoReplace(const std::u16string& source, const std::u16string& destination);
// mkdir -p, each directory made fsynced into its parent. True when path is a directory
// whose entry is on disk.
bool OSMakeDirs(const std::u16string& path);
// Entries other than "." and ".."; an empty list when the directory cannot be read.
std::list<DirectoryEntry> OSListDirectory(const std::u16string& path);
// Same, false when the directory cannot be opened.
bool OSListDirectory(const std::u16string& path, std::list<DirectoryEntry>& entries);
bool OSRemoveDirContents(const std::u16string& path);
bool OSRemoveDirectory(const std::u16string& path);
// Something exists at path (a dangling symbolic link counts).
bool OSPathExists(const std::u16string& path);
// path names an existing entry that is not a directory (links are followed).
bool OSFileExists(const std::u16string& path);
// The whole content of a small file in few system calls (open, read to the end, close),
// for the files readers compare on every search; unlike OSReadFile it never pauses for a
// throttle. False, and nothing thrown, when path is missing, a directory or unreadable.
bool OSReadWholeFile(const std::u16string& path, std::string& content);
bool OSDirectoryExists(const std::u16string& path);
// Size of the entry itself (a link is not followed); -1 when it cannot be examined.
int64_t OSGetPathSize(const std::u16string& path);
// What changes whenever a file's bytes or its name change: any write moves the change
// time, which no program can set back.
struct FileIdentity {
    int64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
};
// Of the entry itself (a link is not followed); false when it cannot be examined.
bool OSGetFileIdentity(const std::u16string& path, FileIdentity& identity);
// What a file takes on its volume: its size, the bytes allocated to it (room claimed
// past its end included; less than the size where it has holes) and which file it is.
struct FileSpace {
    int64_t size = 0;
    int64_t allocated = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
};
// Of the entry itself (a link is not followed); false when it cannot be examined.
bool OSGetFileSpace(const std::u16string& path, FileSpace& space);
// fsync of a directory, so that renames and new entries in it survive a power cut.
bool OSSyncDirectory(const std::u16string& path);
// fdatasync of each file at paths: their bytes, and their sizes where those changed, reach
// the disk. False (errno set) at the first file that cannot be opened or synced.
bool OSSyncFilesData(const std::vector<std::u16string>& paths);
// Whether two handles refer to the same file (same device and inode).
bool OSSameFile(FileHandle first, FileHandle second);
// Exclusive advisory lock without waiting; false when another holder has it. The lock
// belongs to the open file description: a second open of the same file in this process
// is refused as well, and closing the handle releases it.
bool OSTryLockFile(FileHandle handle);
// Free bytes for an unprivileged user on the volume of path, measured at the nearest
// existing parent when path does not exist; -1 when nothing can be measured.
int64_t OSGetDiskFreeBytes(const std::u16string& path);
// Allocates bytes of disk space past the end of the file at path without changing its
// size, so that appends up to that much cannot fail for want of room. 0 when done, and
// also where the file system cannot reserve so (nothing is reserved then); else the
// errno, ENOSPC when the volume lacks the room. Never throws.
int OSReserveSpaceAfterEnd(const std::u16string& path, int64_t bytes);
// Gives back what OSReserveSpaceAfterEnd claimed and the file has not grown into: the
// size stays. The same results; never throws.
int OSReleaseSpaceAfterEnd(const std::u16string& path);
// errno of the calling thread's last failed call.
int OSGetLastError();

// Throttling sleeps of the file layer (5 ms after each read and write call), taken when
// the calling thread's IoPolicy (os/io_policy.h) asks for them; each is counted there.
bool OSGetThrottle();
void OSThrottleSleep(int milliseconds);

}  // namespace NOsAbstract

#endif
