// POSIX implementation of the NOsAbstract file interface.
#include "os/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>

#include "os/io_policy.h"
#include "os/log.h"
#include "os/path.h"
#include "os/text_convert.h"

namespace NOsAbstract {

COSException::COSException(const std::string& message, const std::string& file, const std::string& function,
                           int line)
    : m_message(message), m_file(file), m_function(function), m_line(line) {}

std::string COSException::description() const {
    return "Exception from " + m_file + " Line " + std::to_string(m_line) + " Function " + m_function + "() :" +
           m_message;
}

namespace {

constexpr int kOpenBaseFlags = O_CLOEXEC;
constexpr mode_t kFileMode = 0666;
constexpr mode_t kDirectoryMode = 0777;
constexpr int kThrottleMilliseconds = 5;

// Builds the exception with errno kept intact, so that the catch site can still report
// the code of the failing call.
[[noreturn]] void throwError(const char* message, const char* file, const char* function, int line) {
    // Building the exception allocates strings, which may overwrite errno, so it is taken first.
    int saved = errno;
    COSException error(message, file, std::string("NOsAbstract::") + function, line);
    errno = saved;
    throw error;
}

// A macro, so that __FILE__ and __LINE__ name the place that failed and not the helper.
#define OS_THROW(message, function) throwError((message), __FILE__, (function), __LINE__)

// UTF-8 form of a path; false for a path with a NUL unit, which the conversion would cut.
bool nativePath(const std::u16string& path, std::string& out) {
    if (path.find(u'\0') != std::u16string::npos) {
        errno = EINVAL;
        return false;
    }
    out = wideToUtf8(path);
    return true;
}

int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        // Close-on-exec goes in with the open itself: set by a later call, it would leave a moment
        // in which another thread's fork and exec could inherit the descriptor.
        fd = ::open(path.c_str(), flags | kOpenBaseFlags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Closes fd without disturbing errno, for failure paths.
void closeQuietly(int fd) {
    int saved = errno;
    ::close(fd);
    errno = saved;
}

// A read-only open succeeds on a directory; nothing in the engine reads one as a file.
bool refuseDirectory(int fd) {
    struct stat st;
    // A failed fstat also answers false, with its own errno, so false means that the caller must
    // give the descriptor up, not that it is a directory.
    if (::fstat(fd, &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return true;
}

bool syncFd(int fd) {
    int rc;
    do {
        // Only an interrupted call is repeated. After an error such as EIO the kernel may count
        // the pages as clean, and a second fsync could then report success for data that never
        // reached the disk.
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool syncDirectoryPath(const std::string& path) {
    int fd = openRetrying(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    bool ok = syncFd(fd);
    closeQuietly(fd);
    return ok;
}

// Directory that holds the last component of path.
std::string parentOf(const std::string& path) {
    // Trailing slashes go first: "/a/b/" becomes "/a/b" and gives "/a". "/a" gives "/", and a bare
    // "a" gives ".". The results "/" and "." are their own parents, which is how
    // OSGetDiskFreeBytes knows that it can climb no further.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

bool syncParentLogged(const std::string& path, const char* caller) {
    std::string parent = parentOf(path);
    if (syncDirectoryPath(parent)) return true;
    const int error = errno;
    FT_LOG(kLogError, "%s sync directory failed, dir = %s, error code:%d", caller, parent.c_str(), error);
    errno = error;
    return false;
}

FileHandle createWithFlags(const std::u16string& path, int extraFlags, const char* function) {
    std::string native;
    if (!nativePath(path, native)) OS_THROW("Create file error", function);
    // O_RDWR makes the open fail with EISDIR on a directory, so the two create calls need no
    // refuseDirectory. New files get 0666 less the umask.
    int fd = openRetrying(native, O_RDWR | O_CREAT | extraFlags, kFileMode);
    if (fd < 0) OS_THROW("Create file error", function);
    return fd;
}

}  // namespace

FileHandle OSCreateFile2W(const std::u16string& path) {
    return createWithFlags(path, O_TRUNC, "OSCreateFile2W");
}

FileHandle OSOpenOrCreateFile2W(const std::u16string& path) {
    return createWithFlags(path, 0, "OSOpenOrCreateFile2W");
}

FileHandle OSOpenFileW(const std::u16string& path, bool write, bool append, bool share) {
    std::string native;
    if (!nativePath(path, native)) OS_THROW("Open file error", "OSOpenFileW");
    int fd = openRetrying(native, write ? O_RDWR : O_RDONLY);
    if (fd < 0) OS_THROW("Open file error", "OSOpenFileW");
    if (!refuseDirectory(fd)) {
        closeQuietly(fd);
        OS_THROW("Open file error", "OSOpenFileW");
    }
    // The lock comes before the seek, so that an exclusive opener looks for the end of the file
    // with the lock already held. closeQuietly keeps the errno of a refusal.
    if (!share && !OSTryLockFile(fd)) {
        closeQuietly(fd);
        OS_THROW("Open file error", "OSOpenFileW");
    }
    // This is one seek and not O_APPEND: a write lands wherever the position stands by then, so
    // OSSeekFile can move it and growth through another handle is not followed.
    if (append && ::lseek(fd, 0, SEEK_END) < 0) {
        closeQuietly(fd);
        OS_THROW("Open file error", "OSOpenFileW");
    }
    return fd;
}

int64_t OSGetFileSize(FileHandle handle) {
    struct stat st;
    if (::fstat(handle, &st) != 0) OS_THROW("Get file size error!", "OSGetFileSize");
    return static_cast<int64_t>(st.st_size);
}

int64_t OSReadFile(FileHandle handle, void* buffer, int64_t count) {
    if (count == 0) return 0;
    if (count < 0 || buffer == nullptr) {
        errno = EINVAL;
        OS_THROW("Read file error!", "OSReadFile");
    }
    char* out = static_cast<char*>(buffer);
    int64_t done = 0;
    // read may deliver less than asked, so only a 0 counts as the end. With 6000 bytes left and
    // 10000 asked for, a read that brings all 6000 is followed by one that returns 0, and the
    // result is 6000.
    while (done < count) {
        ssize_t n = ::read(handle, out + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            OS_THROW("Read file error!", "OSReadFile");
        }
        if (n == 0) break;
        done += n;
        OSThrottleSleep(kThrottleMilliseconds);
    }
    return done;
}

int64_t OSWriteFile(FileHandle handle, const void* buffer, int64_t count) {
    if (count == 0) return 0;
    if (count < 0 || buffer == nullptr) {
        errno = EINVAL;
        OS_THROW("Write file error!", "OSWriteFile");
    }
    const char* in = static_cast<const char*>(buffer);
    int64_t done = 0;
    // After a short write the rest follows: with 60 of 100 bytes taken, the next call starts at
    // byte 60 with 40 to go. When a later call fails, the bytes already written stay in the file.
    while (done < count) {
        ssize_t n = ::write(handle, in + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            OS_THROW("Write file error!", "OSWriteFile");
        }
        // A write that moves nothing would repeat forever; the disk is full in practice.
        if (n == 0) {
            errno = ENOSPC;
            OS_THROW("Write file error!", "OSWriteFile");
        }
        done += n;
        OSThrottleSleep(kThrottleMilliseconds);
    }
    return done;
}

void OSSeekFile(FileHandle handle, int64_t offset, int origin) {
    int whence = SEEK_SET;
    if (origin == kSeekCurrent) whence = SEEK_CUR;
    if (origin == kSeekEnd) whence = SEEK_END;
    if (::lseek(handle, static_cast<off_t>(offset), whence) < 0) OS_THROW("Seek file error!", "OSSeekFile");
}

void OSFlushFile(FileHandle handle) {
    if (!syncFd(handle)) OS_THROW("Flush file error!", "OSFlushFile");
}

bool OSDropCachedPages(FileHandle handle) {
    // Offset 0 with length 0 covers the whole file. Pages not yet written back are kept, so a
    // caller that wants its own writes dropped from the cache flushes first.
    return ::posix_fadvise(handle, 0, 0, POSIX_FADV_DONTNEED) == 0;
}

void OSTruncateFile(FileHandle handle, int64_t size) {
    int rc;
    do {
        rc = ::ftruncate(handle, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) OS_THROW("Truncate file error!", "OSTruncateFile");
}

bool OSCloseFile(FileHandle handle) {
    if (handle < 0) {
        errno = EBADF;
        return false;
    }
    // Linux releases the descriptor even when close reports EINTR, so it is never retried.
    return ::close(handle) == 0;
}

bool OSRemoveFile(const std::u16string& path) {
    std::string native;
    if (!nativePath(path, native)) return false;
    return ::unlink(native.c_str()) == 0;
}

bool OSReplaceFile(const std::u16string& source, const std::u16string& destination) {
    std::string from, to;
    if (!nativePath(source, from) || !nativePath(destination, to)) return false;
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    // rename(2) swaps the directory entry atomically, but the entry itself reaches the disk
    // only with the directory: without this fsync a power cut can bring back the old file.
    return syncParentLogged(to, "NOsAbstract::OSReplaceFile");
}

bool OSRenameNoReplace(const std::u16string& source, const std::u16string& destination) {
    std::string from, to;
    if (!nativePath(source, from) || !nativePath(destination, to)) return false;
    int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // File systems without RENAME_NOREPLACE: link(2) refuses an existing destination
        // just as atomically. Directories cannot be linked; for them the check and the
        // rename are two steps, which is enough for the engine's single worker.
        struct stat st;
        if (::lstat(from.c_str(), &st) != 0) return false;
        if (S_ISDIR(st.st_mode)) {
            if (::lstat(to.c_str(), &st) == 0) {
                errno = EEXIST;
                return false;
            }
            rc = ::rename(from.c_str(), to.c_str());
        } else {
            // For a moment both names refer to the same file. When the old one cannot be removed,
            // the new one is taken away again, so that the failure leaves the source under its own
            // name.
            rc = ::link(from.c_str(), to.c_str());
            if (rc == 0 && ::unlink(from.c_str()) != 0) {
                int saved = errno;
                ::unlink(to.c_str());
                errno = saved;
                return false;
            }
        }
    }
    if (rc != 0) return false;
    bool synced = syncParentLogged(to, "NOsAbstract::OSRenameNoReplace");
    // The parents are compared as text: "/a/x" to "/a/y" needs one sync, "/a/x" to "/b/x" two. The
    // call stands left of &&, so it runs even when the first sync failed.
    if (parentOf(from) != parentOf(to)) synced = syncParentLogged(from, "NOsAbstract::OSRenameNoReplace") && synced;
    return synced;
}

bool OSMakeDirs(const std::u16string& path) {
    std::string native;
    if (!nativePath(path, native)) return false;
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    // Every prefix up to a separator; existing directories (and "/") are fine. A directory
    // made here reaches the disk only with its parent, so each parent is fsynced before
    // anything is put below it. The last parent is fsynced even when the directory already
    // existed: an earlier call may have made it and failed to sync.
    bool synced = true;
    // Starts at 1 so that the leading "/" is no prefix of its own. For "/a/b" the prefixes are
    // "/a" (i = 2) and "/a/b" (i = 4, the end). An empty path skips the loop and fails at the stat
    // below.
    for (size_t i = 1; i <= native.size(); ++i) {
        if (i < native.size() && native[i] != '/') continue;
        const std::string prefix = native.substr(0, i);
        if (::mkdir(prefix.c_str(), kDirectoryMode) == 0) {
            synced = syncParentLogged(prefix, "NOsAbstract::OSMakeDirs") && synced;
        } else if (errno != EEXIST) {
            // An error on a prefix in the middle is passed over, since the directory may exist
            // although mkdir gave another code than EEXIST. If it is really missing, the last
            // mkdir fails too and decides.
            if (i == native.size()) return false;
        } else if (i == native.size()) {
            synced = syncParentLogged(prefix, "NOsAbstract::OSMakeDirs") && synced;
        }
    }
    struct stat st;
    // EEXIST is also the answer for a plain file, so the type is checked here; stat follows links,
    // so a link to a directory passes.
    return synced && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool OSGetFileIdentity(const std::u16string& path, FileIdentity& identity) {
    std::string native;
    struct stat st;
    if (!nativePath(path, native) || ::lstat(native.c_str(), &st) != 0) return false;
    constexpr int64_t kNs = 1000000000;
    identity.size = static_cast<int64_t>(st.st_size);
    identity.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * kNs + st.st_mtim.tv_nsec;
    identity.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * kNs + st.st_ctim.tv_nsec;
    identity.device = static_cast<uint64_t>(st.st_dev);
    identity.inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool OSGetFileSpace(const std::u16string& path, FileSpace& space) {
    std::string native;
    struct stat st;
    if (!nativePath(path, native) || ::lstat(native.c_str(), &st) != 0) return false;
    space.size = static_cast<int64_t>(st.st_size);
    space.allocated = static_cast<int64_t>(st.st_blocks) * 512;  // st_blocks counts 512-byte units
    space.device = static_cast<uint64_t>(st.st_dev);
    space.inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool OSListDirectory(const std::u16string& path, std::list<DirectoryEntry>& entries) {
    entries.clear();
    std::string native;
    if (!nativePath(path, native)) return false;
    DIR* dir = ::opendir(native.c_str());
    if (!dir) return false;
    while (true) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared on each pass because the work on the previous entry may have left a code
        // in it.
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (!entry) break;
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool isDirectory = entry->d_type == DT_DIR;
        // Some file systems do not fill in the type, and lstat is asked instead. An entry that
        // cannot be examined counts as a file, so removal tries unlink on it and does not descend.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            isDirectory = ::lstat(::joinPath(native, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back(DirectoryEntry{utf8ToWide(name), isDirectory});
    }
    bool ok = errno == 0;
    ::closedir(dir);
    return ok;
}

std::list<DirectoryEntry> OSListDirectory(const std::u16string& path) {
    std::list<DirectoryEntry> entries;
    OSListDirectory(path, entries);
    return entries;
}

bool OSRemoveDirContents(const std::u16string& path) {
    std::list<DirectoryEntry> entries;
    // A listing that fails, even part way, removes nothing. It has closed its directory before the
    // removal starts, so a deep tree does not hold one descriptor per level.
    if (!OSListDirectory(path, entries)) return false;
    bool ok = true;
    for (const DirectoryEntry& entry : entries) {
        std::u16string child = ::joinPath(path, entry.name);
        if (entry.isDirectory) {
            // The two removal functions call each other, one level deeper each time. A failure is
            // remembered but does not stop the loop, so the remaining entries are still deleted.
            if (!OSRemoveDirectory(child)) ok = false;
        } else if (!OSRemoveFile(child)) {
            ok = false;
        }
    }
    return ok;
}

bool OSRemoveDirectory(const std::u16string& path) {
    bool contents = OSRemoveDirContents(path);
    std::string native;
    if (!nativePath(path, native)) return false;
    // Tried even when some contents failed, since rmdir refuses a directory that is not empty. If
    // another process deleted an entry first, it can succeed, and the result is false though the
    // directory is gone.
    if (::rmdir(native.c_str()) != 0) return false;
    // So that a power cut does not bring back what was deleted (a removed account's index).
    syncParentLogged(native, "NOsAbstract::OSRemoveDirectory");
    return contents;
}

bool OSPathExists(const std::u16string& path) {
    std::string native;
    struct stat st;
    return nativePath(path, native) && ::lstat(native.c_str(), &st) == 0;
}

bool OSFileExists(const std::u16string& path) {
    std::string native;
    struct stat st;
    return nativePath(path, native) && ::stat(native.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool OSReadWholeFile(const std::u16string& path, std::string& content) {
    content.clear();
    std::string native;
    if (!nativePath(path, native)) return false;
    const int fd = openRetrying(native, O_RDONLY);
    if (fd < 0) return false;
    char buffer[4096];
    bool ok = true;
    for (;;) {
        // With full reads, a file of 5000 bytes takes three: 4096, 904 and the 0 that marks the
        // end.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // A directory fails here with EISDIR.
            ok = false;
            break;
        }
    }
    closeQuietly(fd);
    if (!ok) content.clear();
    return ok;
}

bool OSDirectoryExists(const std::u16string& path) {
    std::string native;
    struct stat st;
    return nativePath(path, native) && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t OSGetPathSize(const std::u16string& path) {
    std::string native;
    struct stat st;
    if (!nativePath(path, native) || ::lstat(native.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

namespace {

// Runs atEnd(fd, size) on the file at path, opened for writing; the errno of what failed.
template <typename AtEnd>
int atEndOfFile(const std::u16string& path, AtEnd atEnd) {
    std::string native;
    if (!nativePath(path, native)) return EINVAL;
    const int fd = ::open(native.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    // atEnd returns its error as a value, because the close that follows may change errno. It is
    // not run when the size is unknown.
    const int error = ::fstat(fd, &st) != 0 ? errno : atEnd(fd, st.st_size);
    ::close(fd);
    return error;
}

}  // namespace

int OSReserveSpaceAfterEnd(const std::u16string& path, int64_t bytes) {
    return atEndOfFile(path, [bytes](int fd, off_t size) {
        int rc;
        do {
            // The range starts at the current end: with size 1000 and bytes 4096 it covers 1000 up
            // to 5096, while the reported size stays 1000. bytes must be positive; the kernel
            // answers EINVAL for 0.
            rc = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, size, bytes);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) return 0;
        return errno == EOPNOTSUPP || errno == ENOSYS ? 0 : errno;
    });
}

// The size is read and then set in two steps, so the caller must keep others from appending
// meanwhile: bytes added in between would be cut off.
int OSReleaseSpaceAfterEnd(const std::u16string& path) {
    // Cutting a file at its own size frees the blocks allocated past its end.
    return atEndOfFile(path, [](int fd, off_t size) { return ::ftruncate(fd, size) == 0 ? 0 : errno; });
}

bool OSSyncDirectory(const std::u16string& path) {
    std::string native;
    return nativePath(path, native) && syncDirectoryPath(native);
}

bool OSSyncFilesData(const std::vector<std::u16string>& paths) {
    std::vector<int> fds;
    struct CloseAll {
        std::vector<int>& fds;
        // Runs on each return below, also the early ones, and leaves errno as the failed call set
        // it.
        ~CloseAll() {
            for (int fd : fds) closeQuietly(fd);
        }
    } closeAll{fds};
    for (const std::u16string& path : paths) {
        std::string native;
        if (!nativePath(path, native)) return false;
        // All files are opened before the first is synced, so a missing one is found before any
        // sync. Each path holds a descriptor until the end, so a long list can reach the process
        // limit and fail.
        const int fd = openRetrying(native, O_RDONLY);
        if (fd < 0) return false;
        fds.push_back(fd);
    }
    for (int fd : fds) {
        int rc;
        do {
            rc = ::fdatasync(fd);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) return false;
    }
    return true;
}

bool OSSameFile(FileHandle first, FileHandle second) {
    struct stat a, b;
    if (::fstat(first, &a) != 0 || ::fstat(second, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool OSTryLockFile(FileHandle handle) {
    if (handle < 0) {
        errno = EBADF;
        return false;
    }
    int rc;
    do {
        rc = ::flock(handle, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

int64_t OSGetDiskFreeBytes(const std::u16string& path) {
    std::string current;
    if (!nativePath(path, current)) return -1;
    if (current.empty()) current = ".";
    while (true) {
        struct statvfs vfs;
        if (::statvfs(current.c_str(), &vfs) == 0) {
            // f_bavail counts in units of f_frsize: 1000 of 4096 give 4096000 bytes. A product
            // above the int64_t maximum is cut to it, since the cast could otherwise turn negative
            // and look like a failure.
            unsigned long long bytes = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
            const auto cap = static_cast<unsigned long long>(std::numeric_limits<int64_t>::max());
            return static_cast<int64_t>(bytes > cap ? cap : bytes);
        }
        // Only a path that does not exist (yet) is measured further up.
        if (errno != ENOENT && errno != ENOTDIR) return -1;
        // A missing "/data/x/y" is tried as "/data/x", "/data" and "/" in turn; a relative "a/b"
        // ends at ".".
        std::string parent = parentOf(current);
        if (parent == current) return -1;
        current = parent;
    }
}

int OSGetLastError() {
    return errno;
}

bool OSGetThrottle() {
    const IoPolicy* policy = currentIoPolicy();
    return policy != nullptr && policy->throttle();
}

void OSThrottleSleep(int milliseconds) {
    IoPolicy* policy = currentIoPolicy();
    // Without a policy that throttles, the call returns before errno or the sleep count is
    // touched.
    if (milliseconds <= 0 || policy == nullptr || !policy->throttle()) return;
    // A sleep must not change errno between a failed call and its report.
    int saved = errno;
    policy->countSleep();
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    errno = saved;
}

}  // namespace NOsAbstract
