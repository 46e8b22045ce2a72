// Whole-file and whole-directory operations for the account databases. They never
// throw: failures are logged at level 8 and returned as error codes.
#ifndef QUARNIX_OS_FT_UTIL_H
#define QUARNIX_OS_FT_UTIL_H

#include <string>

#include "os/file.h"

class FTUtil {
public:
    // Note the argument orders: file copy and rename take the destination first,
    // directory copy takes the source first.
    static int copyFile(const std::u16string& destination, const std::u16string& source);
    static int renameFile(const std::u16string& destination, const std::u16string& source);
    static int copyDirectoryFiles(const std::u16string& sourceDir, const std::u16string& destinationDir);
    // Size in KiB, each file rounded down; 0 for a directory that cannot be listed.
    static int getDirectorySize(const std::u16string& directory);
    static int deleteDirectoryFiles(const std::u16string& directory);
    static int deleteFile(const std::u16string& path);
    static int deleteDir(const std::u16string& directory);
    static int makeDirectories(const std::u16string& path);
    static NOsAbstract::FileHandle openOrCreateWithRetry(const std::u16string& path);
};

#endif
