// The files of one account's databases below its data path: the directories and the
// version stamp, the opening of databases, the backup database, and the file steps of
// backups, reverts and merges, each durable before it reports success.
//
// m_lock guards the backup database and keeps a backup, a search of the backup and a
// merge's directory swap apart. Taken after the searcher's lock, before the states' lock.
#ifndef QUARNIX_ACCOUNT_INDEX_FILES_H
#define QUARNIX_ACCOUNT_INDEX_FILES_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "account/account_hooks.h"
#include "os/critical_section.h"

namespace Xapian {
class Database;
}  // namespace Xapian

// Closes database, logging what the library throws as "where exception = ...".
void closeDatabase(Xapian::Database& database, const char* where);

class IndexFiles {
public:
    IndexFiles(const std::u16string& dataPath, const AccountHooks& hooks);
    ~IndexFiles();
    IndexFiles(const IndexFiles&) = delete;
    IndexFiles& operator=(const IndexFiles&) = delete;

    const std::u16string& dataPath() const { return m_dataPath; }
    std::u16string indexPath() const;
    std::u16string backupPath() const;

    // The version read from a stamp; 0 while none was, or after forgetVersion.
    uint32_t version() const { return m_version; }
    void forgetVersion() { m_version = 0; }
    // Reads directory/version.dat into the version unless one was read already.
    int readVersionOnce(const std::u16string& directory);
    // Reads directory/version.dat into version, writing a fresh one where there is none.
    // 0, -33, or -1003 for a file of the wrong length, which is deleted.
    int readVersion(const std::u16string& directory, uint32_t& version);

    // Opens the database in path; null when there is none or it would not open after the
    // retries (damage to its files is not retried). A writable result is a
    // Xapian::WritableDatabase; none is created where the index is missing beside a backup.
    std::unique_ptr<Xapian::Database> openDb(const std::u16string& path, bool writable, bool isIndex);
    // Repairs what a crash inside merge's directory swap leaves: an old index set aside
    // goes back when no complete index took its place, and is deleted when one did; a
    // merge directory next to a usable index is deleted. False when the old index could
    // not be put back, so that no empty database may be created in its place.
    bool recoverIndexLayout();

    // Opens the backup database, creating its directory; a new account's backup is made
    // from its empty index first. 0, or -1004 when the backup holds none.
    int openBackupDb();
    void closeBackupDb();
    // Runs use with the backup database (null when there is none), which stays in place
    // meanwhile.
    int withBackupDb(const std::function<int(Xapian::Database*)>& use);
    // Copies the index database over the backup and reopens the backup. Call only between
    // batches. 0, -14, -20, -21 or -1004 (also when the index does not open: the backup is
    // then left as it was). Durable when it returns 0.
    int backupIndex();
    // Copies the backup database over the index once the backup passed its check. Call
    // only while nothing uses the index. 0, -14,
    // -20 or -21; -1004 when the backup is unusable: the index is then kept, or emptied
    // when it is damaged too.
    int revertIndexFiles();
    // Whether the index must be reverted before use: it is damaged, or it is missing while
    // its backup holds a database. Reads the whole index.
    bool indexNeedsRepair() const;
    // The backup does not open while the index does: a backup should be made soon.
    bool backupNeedsRenewal() const;
    // Neither the index nor the backup has its probe: no complete database is there.
    bool holdsNoProbe() const;

    // The first half of a merge: a compacted copy of the index in the merge directory,
    // checked against its source and on disk. 0, -17, -20, -31, -32 or -216.
    int compactIndex();
    // The second half: old index aside, compacted copy in place, old index deleted; then
    // reopen runs, still under m_lock, so that no backup copies a layout being repaired.
    // 0, or -22 when a rename failed (the layout is then one recoverIndexLayout repairs).
    int swapInMergedIndex(const std::function<void()>& reopen);
    // After a failed compaction: the merge directory goes.
    void removeMergeDirectory();

    // Removes the index, backup and merge directories (and an old index a merge set
    // aside) below dataPath. 0 or -30.
    static int deleteDirs(const std::u16string& dataPath, const AccountHooks& hooks);

private:
    std::u16string mergePath() const;
    std::u16string oldIndexPath() const;  // where merge sets the old index aside
    // The index opens and has never held a document.
    bool indexIsNew() const;
    // The two halves of readVersion; moved is -1 when the file could not be opened at all.
    int readVersionBytes(const std::u16string& path, unsigned char (&bytes)[4], int64_t& moved);
    int writeVersionStamp(const std::u16string& directory, const std::u16string& path, int64_t& moved);
    // Requires m_lock.
    void closeBackupDbLocked();
    int installMergedIndex();
    // Renames source to destination, trying again as the retries say; a rename that took
    // place but could not be synced is not tried again, since its source is gone.
    int renameWithRetry(const std::u16string& destination, const std::u16string& source);

    const std::u16string m_dataPath;
    const AccountHooks& m_hooks;
    CriticalSection m_lock;
    std::unique_ptr<Xapian::Database> m_backupdb;  // guarded by m_lock
    uint32_t m_version = 0;                        // worker thread only
};

#endif
