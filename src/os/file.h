// The file interface of the platform layer. Operations on open files throw
// COSException on failure; the directory helpers below them report with bool results.
#ifndef QUARNIX_OS_FILE_H
#define QUARNIX_OS_FILE_H

#include <cstdint>
#include <list>
#include <string>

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
    bool isDirectory;
};

// Throwing operations.
FileHandle OSCreateFile2W(const std::u16string& path);
FileHandle OSOpenOrCreateFile2W(const std::u16string& path);
FileHandle OSOpenFileW(const std::u16string& path, bool write, bool append, bool share);
int64_t OSGetFileSize(FileHandle handle);
int64_t OSReadFile(FileHandle handle, void* buffer, int64_t count);
int64_t OSWriteFile(FileHandle handle, const void* buffer, int64_t count);
void OSSeekFile(FileHandle handle, int64_t offset, int origin);
void OSFlushFile(FileHandle handle);

// Non-throwing operations.
bool OSCloseFile(FileHandle handle);
bool OSRemoveFile(const std::u16string& path);
// rename(2) over the destination (atomic), then fsync of the destination's directory.
bool OSReplaceFile(const std::u16string& source, const std::u16string& destination);
// Fails when the destination exists.
bool OSRenameNoReplace(const std::u16string& source, const std::u16string& destination);
void OSMakeDirs(const std::u16string& path);
std::list<DirectoryEntry> OSListDirectory(const std::u16string& path);
bool OSListDirectory(const std::u16string& path, std::list<DirectoryEntry>& entries);
bool OSRemoveDirContents(const std::u16string& path);
bool OSRemoveDirectory(const std::u16string& path);
bool OSFileExists(const std::u16string& path);
bool OSDirectoryExists(const std::u16string& path);
// fsync of a directory, so that renames and new entries in it survive a power cut.
bool OSSyncDirectory(const std::u16string& path);
// Exclusive advisory lock without waiting; false when another holder has it.
bool OSTryLockFile(FileHandle handle);
// Free bytes for an unprivileged user on the volume of path, measured at the nearest
// existing parent when path does not exist; -1 when nothing can be measured.
int64_t OSGetDiskFreeBytes(const std::u16string& path);
// errno of the calling thread's last failed call.
int OSGetLastError();

// Throttling sleeps of the file layer (5 ms after each read and write call). On by
// default; the engine turns them off with its Throttle setting.
void OSSetThrottle(bool enabled);
bool OSGetThrottle();
void OSThrottleSleep(int milliseconds);

}  // namespace NOsAbstract

#endif
