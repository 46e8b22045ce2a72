// A record, beside a database directory, of the files an engine left there after it had
// checked the database in full and written it only by its own commits. While every file
// is still exactly as recorded, the next start needs no read of every block: only a
// change made outside the engine (a crash inside a commit, a copy, a program or a disk
// writing into the files) can have damaged them, and every such change moves a file's
// change time, size or inode.
#ifndef QUARNIX_ACCOUNT_CHECK_STAMP_H
#define QUARNIX_ACCOUNT_CHECK_STAMP_H

#include <cstdint>
#include <limits>
#include <string>

// Records the files of directory as they are now, unless one of them changed at or after
// changedBeforeNs (ns since 1970): then whoever changed it last is not known, and the
// stamp is dropped. Best effort: a stamp that is missing or torn only costs the next
// start its full check.
void writeCheckStamp(const std::u16string& directory,
                     int64_t changedBeforeNs = std::numeric_limits<int64_t>::max());
// True when the stamp of directory records exactly the files it holds now.
bool checkStampMatches(const std::u16string& directory);
void dropCheckStamp(const std::u16string& directory);

#endif
