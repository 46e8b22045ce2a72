// File work on an account's database directories that must survive a power cut: the
// copies made by backups and reverts, and the syncs that make them durable.
#ifndef QUARNIX_ACCOUNT_DATABASE_FILES_H
#define QUARNIX_ACCOUNT_DATABASE_FILES_H

#include <string>

#include "os/path.h"

// The directories and files below an account's data path.
constexpr char16_t kIndexDirName[] = u"index";
constexpr char16_t kBackupDirName[] = u"backup";
constexpr char16_t kMergeDirName[] = u"merge";
constexpr char16_t kOldIndexDirName[] = u"index.old";  // where a merge sets the old index aside
constexpr char16_t kVersionFileName[] = u"version.dat";
constexpr char16_t kVersionTempFileName[] = u"version_temp.dat";
// Appended to a database directory's path: its check stamp (account/check_stamp.h).
constexpr char16_t kCheckStampSuffix[] = u".checked";

// The file that shows a complete database lies in a directory. The storage library
// writes it last at every commit, and the copies below copy it last.
extern const char16_t kDatabaseProbeFile[];
// The storage library's lock file: rewritten at every open for writing, it holds no data.
extern const char16_t kDatabaseLockFile[];


// The whole content of a file; false when it cannot be read.
bool readWholeFile(const std::u16string& path, std::string& content);

// True when both files exist and hold the same bytes.
bool sameFileContent(const std::u16string& first, const std::u16string& second);

// Makes the files directly in destination (created if missing) copies of those in source;
// subdirectories are left alone. Files the source lacks are deleted, and of the others
// only the blocks that differ are written, so that a backup costs what changed since the
// last one. The probe file goes first and comes back last, so a copy cut short is never
// taken for a database. Returns once everything is on disk: 0, -14 (source cannot be
// listed), -20 (a copy failed; the others are still made), -21 (a file the source
// lacks cannot be deleted; deleteFailureLine is logged) or -31 (destination cannot be
// created).
int replaceDatabaseFiles(const std::u16string& source, const std::u16string& destination,
                         const char* deleteFailureLine);

// Makes what the storage library wrote into directory durable: every file's data (but the
// lock file's and the version stamp's, which no commit writes), then the directory's
// entries (the library renames its new revision's probe into place). The
// writer opens its databases without the library's own syncs, so that a commit is visible
// to searches before the disk has it; the batch counts as applied only after this. False
// on the first file or directory that cannot be synced.
bool syncDatabaseFiles(const std::u16string& directory);

#endif
