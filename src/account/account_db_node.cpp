#include "account/account_db_node.h"

#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "os/log.h"
#include "os/text_convert.h"

namespace {

// The log lines name a node by its address in a %d field.
int nodeTag(const void* node) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(node));
}

std::string ansi(const std::u16string& text) {
    return wideToAnsi(text);
}

}  // namespace

AccountDbNode::AccountDbNode(const std::u16string& accountId, const std::u16string& dataPath, const Schema& schema,
                             const AccountOptions& options, const AccountHooks& hooks)
    : m_accountId(accountId),
      m_options(options),
      m_hooks(hooks),
      m_states(m_hooks),
      m_files(dataPath, m_hooks),
      m_runner(schema),
      m_writer(accountId, schema, m_files, m_states, m_runner, m_options, m_hooks),
      m_searcher(m_files, m_states, m_runner, m_options.reader, m_hooks) {}

AccountDbNode::~AccountDbNode() = default;

int AccountDbNode::init() {
    if (!m_options.reader) {
        FT_LOG(kLogProgress, "Entered AccountDbNode::init m_accountId = %s", ansi(m_accountId).c_str());
        // Before anything writes into the index directory: reading the version would
        // otherwise create one where a crashed merge left the old index aside, and a
        // revert at start-up must find the layout whole.
        m_files.recoverIndexLayout();
        m_files.readVersionOnce(m_files.indexPath());
        m_files.readVersionOnce(m_files.backupPath());
        if (!m_files.holdsNoProbe()) m_searcher.noteMayHoldDocuments();
        FT_LOG(kLogProgress, "Left AccountDbNode::init m_accountId = %s", ansi(m_accountId).c_str());
    }
    m_initialised = true;
    return kOk;
}

int AccountDbNode::initIndexDb() {
    FT_LOG(kLogProgress, "Entered AccountDbNode::initIndexDb m_accountId = %s && m_dataPath = %s",
           ansi(m_accountId).c_str(), ansi(getDataPath()).c_str());
    // Before the directory and the stamp are made, which would pass for an index in place.
    m_files.recoverIndexLayout();
    int result = m_files.readVersionOnce(m_files.indexPath());
    m_writer.open();
    if (!m_writer.isOpen()) {
        FT_LOG(kLogError, "AccountDbNode::initIndexDb m_indexdb == NULL");
        result = kErrDatabaseInit;
    }
    // Ready even without a database: a batch then reports it missing.
    const bool ready = m_states.waitForBoth(NodeStates::DB_UNINIT, NodeStates::DB_READY, [this] {
        FT_LOG(kLogProgress, "AccountDbNode::initIndexDb = %s, unInit2Init failed, retry...",
               ansi(m_accountId).c_str());
    });
    if (!ready && result == kOk) result = kErrWorkerNotReady;
    FT_LOG(kLogProgress, "Left AccountDbNode::initIndexDb m_accountId = %s", ansi(m_accountId).c_str());
    return result;
}

int AccountDbNode::initBackupDb() {
    FT_LOG(kLogProgress, "Entered AccountDbNode::initBackupDb m_accountId = %s", ansi(m_accountId).c_str());
    const int result = m_files.openBackupDb();
    FT_LOG(kLogProgress, "Left AccountDbNode::initBackupDb m_accountId = %s", ansi(m_accountId).c_str());
    return result;
}

int AccountDbNode::backupIndex() {
    FT_LOG(kLogProgress, "==> Entered AccountDbNode::backupIndex accountId = %s && accountPath = %s",
           ansi(m_accountId).c_str(), ansi(getDataPath()).c_str());
    const int result = m_files.backupIndex();
    FT_LOG(kLogProgress, "==> Left AccountDbNode::backupIndex");
    return result;
}

int AccountDbNode::revertIndex() {
    FT_LOG(kLogTrace, "==> Entered AccountDbNode::revertIndex");
    const bool owned = m_states.waitForBoth(NodeStates::DB_UNINIT, NodeStates::DB_REVERT, [] {
        FT_LOG(kLogProgress, "Xapian::AccountDbNode::revertIndex getRevert failed, retry...");
    });
    // The engine stops: the index stays as it is, and the next start reverts it.
    if (!owned) return kErrWorkerNotReady;
    const int result = m_files.revertIndexFiles();
    m_searcher.noteIndexReplaced();
    m_states.changeBoth(NodeStates::DB_REVERT, NodeStates::DB_UNINIT);
    FT_LOG(kLogTrace, "==> Left AccountDbNode::revertIndex");
    return result;
}

int AccountDbNode::deleteDirs(const std::u16string& dataPath, const AccountHooks& hooks) {
    return IndexFiles::deleteDirs(dataPath, hooks);
}

int AccountDbNode::deleteIndex() {
    unInit();
    int result = IndexFiles::deleteDirs(getDataPath(), m_hooks);
    if (result != kOk) {
        FT_LOG(kLogError, "deleteIndex is error && ret = %d", result);
        return result;
    }
    m_files.forgetVersion();
    result = initIndexDb();
    if (result != kOk) {
        FT_LOG(kLogError, "init index db failed, ret:%d", result);
        return result;
    }
    initBackupDb();
    return kOk;
}

int AccountDbNode::merge(const std::function<bool()>& giveUp) {
    if (!m_states.waitForBoth(
            NodeStates::DB_READY, NodeStates::DB_MERGE,
            [this] { FT_LOG(kLogProgress, "getCompact failed && this = %d", nodeTag(this)); }, giveUp)) {
        return kErrWorkerNotReady;
    }
    m_writer.close();
    FT_LOG(kLogProgress, "go into compact");
    runHook(m_hooks.insideMerge);

    int result = m_files.compactIndex();
    if (result == kOk) {
        // After a failed swap the reopen puts the old index back and removes the merge
        // directory.
        result = m_files.swapInMergedIndex([this] {
            m_searcher.noteIndexReplaced();
            m_writer.open();
        });
    } else {
        FT_LOG(kLogProgress, "merge failed");
        m_files.removeMergeDirectory();
        FT_LOG(kLogWarning, "Xapian::DatabaseCompact::mergeDatabase error");
        m_writer.open();
    }
    if (!m_writer.isOpen() && result == kOk) result = kErrDatabaseInit;
    m_states.changeBoth(NodeStates::DB_MERGE, NodeStates::DB_READY);
    return result;
}

bool AccountDbNode::init2UnInit() {
    FT_LOG(kLogTrace, "Entered AccountDbNode::init2UnInit this = %d && state = %d", nodeTag(this), getState());
    int state;
    int searchState;
    const bool done = m_states.closeIfIdle(state, searchState);
    if (!done) FT_LOG(kLogTrace, "m_state = %d && m_indexSearchState = %d", state, searchState);
    FT_LOG(kLogTrace, "Left AccountDbNode::init2UnInit this = %d && state = %d && m_indexSearchState = %d",
           nodeTag(this), state, searchState);
    return done;
}

void AccountDbNode::unInit() {
    FT_LOG(kLogTrace, "Entered AccountDbNode::unInit this = %d", nodeTag(this));
    // No budget and no stop end this wait: it is the stop, and it waits only for searches
    // and merges, which end soon once their retries stop.
    while (!init2UnInit()) {
        FT_LOG(kLogProgress, "init2UnInit is failed and continue");
        runHook(m_hooks.onStateWait);
        std::this_thread::sleep_for(m_hooks.retryPause);
    }
    m_writer.close();
    // A re-index or revert may replace the directory before the node is used again.
    m_searcher.closeReader();
    m_searcher.noteIndexReplaced();
    m_files.closeBackupDb();
    FT_LOG(kLogTrace, "Left AccountDbNode::unInit this = %d", nodeTag(this));
}

int AccountDbNode::processTasks() {
    if (m_tasks.empty()) return kOk;
    // Searches never hold this state: only a merge or a shutdown keeps a batch waiting.
    if (!m_states.waitFor(NodeStates::DB_READY, NodeStates::DB_WRITE, [this] {
            FT_LOG(kLogProgress, "getIndex failed && m_accountId = %s", ansi(m_accountId).c_str());
        })) {
        // Shut down meanwhile: the batch stays in the task log.
        m_tasks.clear();
        return kErrWorkerNotReady;
    }
    // Borrowed for this call only: the engine deletes them once it has the result.
    const std::vector<FTTask*> batch(m_tasks.begin(), m_tasks.end());
    m_tasks.clear();

    // An index that would not open earlier gets another chance; without one the batch must
    // stay in the task log, not be reported applied.
    if (!m_writer.isOpen()) m_writer.open();
    if (!m_writer.isOpen()) {
        FT_LOG(kLogError, "database not itialed && m_accountId = %s", ansi(m_accountId).c_str());
        m_states.change(NodeStates::DB_WRITE, NodeStates::DB_READY);
        return kErrDatabaseInit;
    }
    // Searches read the commit while its files sync; whatever happened, the reader catches
    // up with what the index holds now.
    const int result = m_writer.write(batch, [this] { m_searcher.noteBatchCommitted(); });
    m_searcher.noteBatchCommitted();
    m_states.change(NodeStates::DB_WRITE, NodeStates::DB_READY);
    return result;
}

int AccountDbNode::search(const FTQuery& query, const std::string& tableName, FTHits& hits) {
    hits.hits.clear();
    if (query.top <= 0) {
        FT_LOG(kLogWarning, "AccountDbNode::search top < 0");
        return kErrTopNotPositive;
    }
    if (!m_initialised) return kErrNotInitialised;
    return m_searcher.search(query, tableName, hits);
}
