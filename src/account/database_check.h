// Whether a database directory holds a database that can be used, before anything relies
// on it: an index about to be written, a backup about to be copied over an index, an index
// about to be copied over its backup.
#ifndef QUARNIX_ACCOUNT_DATABASE_CHECK_H
#define QUARNIX_ACCOUNT_DATABASE_CHECK_H

#include <string>

namespace Xapian {
class Error;
}  // namespace Xapian

enum class DatabaseHealth {
    kAbsent,   // no database file at all (the directory may be missing)
    kUsable,   // opens, and passes the check asked for
    kDamaged,  // files are there, but they do not open or do not pass
};

enum class CheckDepth {
    kOpen,  // opens, and every table a document needs is there: reads a few blocks
    kFull,  // also reads every block of every table: costs a read of the whole database
};

// The health of the database in directory; why says what failed.
DatabaseHealth checkDatabase(const std::u16string& directory, CheckDepth depth, std::string& why);

// Whether trying again may help: an error of the operating system other than a missing
// file, or a lock. Damage to the files (a bad version file, a block past the end, a
// missing table) stays whatever one waits.
bool mayPassOnRetry(const Xapian::Error& error);

#endif
