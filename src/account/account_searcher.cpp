#include "account/account_searcher.h"

#include <xapian.h>

#include <vector>

#include "account/database_check.h"
#include "account/database_files.h"
#include "account/index_files.h"
#include "account/node_states.h"
#include "account/query_runner.h"
#include "account/retry.h"
#include "base/error_codes.h"
#include "os/file.h"
#include "os/log.h"
#include "os/text_convert.h"

namespace {

// A foreign reader retries for about two seconds over the owner's directory swaps, the
// first half on the index alone.
constexpr int kForeignAttempts = 100;

int tagOf(const void* object) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(object));
}

}  // namespace

AccountSearcher::AccountSearcher(IndexFiles& files, NodeStates& states, const QueryRunner& runner, bool reader,
                                 const AccountHooks& hooks)
    : m_files(files), m_states(states), m_runner(runner), m_foreign(reader), m_hooks(hooks) {}

AccountSearcher::~AccountSearcher() = default;

int AccountSearcher::search(const FTQuery& query, const std::string& tableName, FTHits& hits) {
    hits.hits.clear();
    hits.total = 0;
    int result = m_runner.validate(tableName, query);
    if (result != kOk) return result;
    if (m_foreign) return searchForeign(query, tableName, hits);
    return searchShared(query, tableName, hits);
}

int AccountSearcher::searchShared(const FTQuery& query, const std::string& tableName, FTHits& hits) {
    AutoCriticalSection searchGuard(&m_lock);
    // A merge or revert that waits for the reader gets it once the running search ends.
    if (!m_states.readerWanted() && m_states.changeSearch(NodeStates::DB_READY, NodeStates::DB_SEARCH)) {
        Xapian::Database* database = sharedReader();
        FT_LOG(kLogTrace, "==> Search in read index db = %d", tagOf(database));
        if (!database) {
            FT_LOG(kLogError, "db is null");
            m_states.changeSearch(NodeStates::DB_SEARCH, NodeStates::DB_READY);
            return withoutDatabase();
        }
        runHook(m_hooks.insideSearch);
        const int result = m_runner.collectHits(query, tableName, *database, hits, true, &m_readerStamps);
        FT_LOG(kLogTrace, "==> Leave in read index");
        m_states.changeSearch(NodeStates::DB_SEARCH, NodeStates::DB_READY);
        return result;
    }

    // A merge, revert or shutdown owns the index; the files' lock keeps the backup in place.
    return m_files.withBackupDb([&](Xapian::Database* backup) {
        if (!backup) {
            FT_LOG(kLogTrace, "==> Search in backup is NULL");
            return withoutDatabase();
        }
        FT_LOG(kLogTrace, "==> Search in backup db = %d", tagOf(backup));
        runHook(m_hooks.insideSearch);
        const int result = m_runner.collectHits(query, tableName, *backup, hits);
        FT_LOG(kLogTrace, "==> Leave in backup size = %d", static_cast<int>(hits.hits.size()));
        return result;
    });
}

int AccountSearcher::withoutDatabase() const {
    // No hits would pass for an answer, but for an account that holds nothing.
    if (!m_mayHoldDocuments.load()) return kOk;
    // Start-up recovery has not opened the account yet, or is reverting it.
    const int state = m_states.state();
    if (state == NodeStates::DB_UNINIT || state == NodeStates::DB_REVERT) return kErrNotInitialised;
    return kErrDatabaseInit;
}

Xapian::Database* AccountSearcher::sharedReader() {
    // Loaded before the reader is brought up to date: it then holds at least that much.
    const uint64_t generation = m_indexGeneration.load();
    const uint64_t commits = m_commitCount.load();
    if (m_reader && m_readerGeneration == generation) {
        if (m_readerCommits == commits) return m_reader.get();
        try {
            m_reader->reopen();
            m_readerCommits = commits;
            return m_reader.get();
        } catch (const Xapian::Error& e) {
            FT_LOG(kLogWarning, "AccountDbNode::search reopen failed = %s", e.get_description().c_str());
        }
    }
    m_readerStamps.forget();
    m_reader = m_files.openDb(m_files.indexPath(), false, true);
    m_readerGeneration = generation;
    m_readerCommits = commits;
    return m_reader.get();
}

int AccountSearcher::searchForeign(const FTQuery& query, const std::string& tableName, FTHits& hits) {
    AutoCriticalSection searchGuard(&m_lock);
    // The owner replaces its index only in a merge's swap or a revert; both end soon, and
    // its backup is complete whenever its probe file is in place. Its commits change the
    // probe too, so a search that met one is asked again.
    for (int attempt = 0; attempt < kForeignAttempts; ++attempt) {
        // The index first; its older backup only once the index stayed unreadable a while.
        std::vector<std::u16string> directories{m_files.indexPath()};
        if (attempt >= kForeignAttempts / 2) directories.push_back(m_files.backupPath());
        for (const std::u16string& directory : directories) {
            bool lasting = false;
            Xapian::Database* database = foreignReader(directory, lasting);
            if (lasting && directory == m_files.indexPath()) {
                // Its backup would answer with older writes as if they were all.
                FT_LOG(kLogError, "AccountDbNode::search the index in %s is damaged",
                       wideToAnsi(m_files.dataPath()).c_str());
                return kErrDatabaseInit;
            }
            if (!database) continue;
            runHook(m_hooks.insideSearch);
            const int result = m_runner.collectHits(query, tableName, *database, hits, false, &m_readerStamps);
            // A backup or a revert rewrites files in place after taking the probe away,
            // and may put a new one back before the search ends: an answer counts only
            // when the probe it began with is still there.
            std::string probe;
            if (result != QueryRunner::kModifiedUnderSearch &&
                NOsAbstract::OSReadWholeFile(joinPath(directory, kDatabaseProbeFile), probe) && probe == m_readerProbe) {
                return result;
            }
            hits.hits.clear();
            m_readerStamps.forget();
            m_reader.reset();
        }
        pauseBeforeForeignRetry(m_hooks);
    }
    FT_LOG(kLogError, "AccountDbNode::search no readable database in %s", wideToAnsi(m_files.dataPath()).c_str());
    return kErrDatabaseInit;
}

Xapian::Database* AccountSearcher::foreignReader(const std::u16string& directory, bool& lasting) {
    lasting = false;
    const std::u16string probePath = joinPath(directory, kDatabaseProbeFile);
    std::string probe;
    if (!NOsAbstract::OSReadWholeFile(probePath, probe)) return nullptr;
    if (m_reader && m_readerDirectory == directory && probe == m_readerProbe) return m_reader.get();
    m_readerStamps.forget();
    m_reader.reset();
    std::unique_ptr<Xapian::Database> database;
    try {
        database = std::make_unique<Xapian::Database>(wideToUtf8(directory));
    } catch (const Xapian::Error& e) {
        FT_LOG(kLogTrace, "AccountDbNode::search open failed = %s", e.get_description().c_str());
        // Damage under a probe that stayed the same is no replacement in progress.
        std::string after;
        lasting = !mayPassOnRetry(e) && NOsAbstract::OSReadWholeFile(probePath, after) && after == probe;
        return nullptr;
    }
    // The owner writes the probe last and removes it first, so an unchanged probe means
    // that every file opened in between belongs to the database it names.
    std::string after;
    if (!NOsAbstract::OSReadWholeFile(probePath, after) || after != probe) return nullptr;
    m_reader = std::move(database);
    m_readerDirectory = directory;
    m_readerProbe = probe;
    return m_reader.get();
}

void AccountSearcher::closeReader() {
    AutoCriticalSection searchGuard(&m_lock);
    m_readerStamps.forget();
    m_reader.reset();
}
