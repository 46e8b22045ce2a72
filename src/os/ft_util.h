// Whole-file and whole-directory operations for the account databases. They never
// throw: failures are logged at level 8 and returned as error codes. Stateless (pauses
// and retries follow the calling thread's IoPolicy) and safe to call from any thread;
// callers serialise work on one directory themselves.
#ifndef QUARNIX_OS_FT_UTIL_H
#define QUARNIX_OS_FT_UTIL_H

#include <string>

#include "os/file.h"

class FTUtil {
public:
    // Note the argument orders: file copy and rename take the destination first,
    // directory copy takes the source first.

    // Afterwards the destination holds exactly the source's bytes and both are on disk
    // (fsync). Copying a file onto itself leaves it as it is.
    static int copyFile(const std::u16string& destination, const std::u16string& source);
    // Files and directories; refuses an existing destination and keeps both in place.
    static int renameFile(const std::u16string& destination, const std::u16string& source);
    // Top-level files only. The copy is durable when it returns 0: every file and the
    // destination directory are fsynced. A missing destination directory fails at once
    // with -20 instead of waiting out the open retries for each file.
    static int copyDirectoryFiles(const std::u16string& sourceDir, const std::u16string& destinationDir);
    // fsync of every top-level file of the directory and of the directory itself:
    // 0; -14 directory not listed; -17 a file or the directory not synced. With
    // dropCached the synced files' pages also leave the cache, so that reading them next
    // checks what the disk holds.
    static int syncDirectoryFiles(const std::u16string& directory, bool dropCached = false);
    // Size in KiB, each file rounded down; 0 for a directory that cannot be listed.
    static int getDirectorySize(const std::u16string& directory);
    static int deleteDirectoryFiles(const std::u16string& directory);
    static int deleteFile(const std::u16string& path);
    static int deleteDir(const std::u16string& directory);
    // 0 once path is a directory (made with its parents where missing), else -31.
    static int makeDirectories(const std::u16string& path);
    // The attempts and pauses of the calling thread's IoPolicy (by default 50 attempts
    // 500 ms apart), fewer when the thread's retry budget is spent or its engine stops;
    // kNoFileHandle when every attempt failed.
    static NOsAbstract::FileHandle openOrCreateWithRetry(const std::u16string& path);
};

#endif
