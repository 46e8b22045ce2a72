#include "account/document_writer.h"
#include "account/sort_buckets.h"

#include <xapian.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <thread>

#include "account/account_hooks.h"
#include "account/database_files.h"
#include "account/index_files.h"
#include "account/insert_documents.h"
#include "account/ngram_layout.h"
#include "account/node_states.h"
#include "account/query_runner.h"
#include "base/error_codes.h"
#include "config/schema.h"
#include "os/file.h"
#include "os/ft_util.h"
#include "os/log.h"
#include "os/work_pool.h"
#include "os/text_convert.h"
#include "os/work_phases.h"
#include "task/ft_task.h"
#include "text/word_rules.h"

namespace {

// Batches this large pause after each task to leave disk and processor to the host.
constexpr size_t kThrottledBatchSize = 20;
constexpr int kThrottlePerTaskMs = 20;
// User metadata counting the committed batches: written inside each batch's transaction,
// so the index holds the new count exactly when it holds the batch.
const std::string kBatchStampKey = "quarnix.batch";
// Internal result of afterFailedCommit: nothing of the transaction reached the index.
constexpr int kErrCommitNotMade = 1;

// Points the writer at a batch's documents built ahead while the batch applies, and away
// from them however it ends.
class PreparedScope {
public:
    PreparedScope(InsertDocuments*& slot, InsertDocuments& prepared) : m_slot(slot) { m_slot = &prepared; }
    ~PreparedScope() { m_slot = nullptr; }
    PreparedScope(const PreparedScope&) = delete;
    PreparedScope& operator=(const PreparedScope&) = delete;

private:
    InsertDocuments*& m_slot;
};

}  // namespace

DocumentWriter::DocumentWriter(const std::u16string& accountId, const Schema& schema, IndexFiles& files,
                               NodeStates& states, const QueryRunner& runner, const AccountOptions& options,
                               const AccountHooks& hooks)
    : m_accountId(accountId),
      m_schema(schema),
      m_files(files),
      m_states(states),
      m_runner(runner),
      m_options(options),
      m_hooks(hooks),
      m_commitSpace(files.indexPath()),
      m_fields(schema) {
    m_builderFields.push_back(&m_fields);
    const int threads = options.builders ? options.builders->size() : 0;
    for (int i = 0; i < threads; ++i) {
        m_poolFields.push_back(std::make_unique<FieldWriter>(schema));
        m_builderFields.push_back(m_poolFields.back().get());
    }
}

DocumentWriter::~DocumentWriter() = default;

void DocumentWriter::open() {
    m_indexdb.reset();
    // Opening creates a database where none is: never in place of one set aside.
    if (!m_files.recoverIndexLayout()) return;
    // The library would make a missing directory itself, without syncing its parent.
    if (FTUtil::makeDirectories(m_files.indexPath()) != kOk) return;
    std::unique_ptr<Xapian::Database> db = m_files.openDb(m_files.indexPath(), true, true);
    m_indexdb.reset(static_cast<Xapian::WritableDatabase*>(db.release()));
    adoptTermLayout();
}

void DocumentWriter::adoptTermLayout() {
    m_writeLayout = TermLayout::kChar;
    m_layoutStampPending = false;
    m_writeSortBuckets = false;
    m_writeWordTerms = false;
    if (m_indexdb) {
        try {
            m_writeSortBuckets = hasSortBuckets(*m_indexdb);
            m_writeWordTerms = hasWordTerms(*m_indexdb);
            if (hasTermLayoutStamp(*m_indexdb)) {
                m_writeLayout = stampedTermLayout(*m_indexdb);
            } else if (m_indexdb->get_lastdocid() == 0) {
                m_writeLayout = m_options.termLayout;
                m_layoutStampPending = true;
                m_writeSortBuckets = true;
                m_writeWordTerms = m_writeLayout == TermLayout::kNgram && !m_hooks.writeWithoutWordTerms;
            }
        } catch (const Xapian::Error& e) {
            FT_LOG(kLogError, "AccountDbNode::openIndexDb term layout unreadable = %s && m_accountId = %s",
                   e.get_description().c_str(), wideToAnsi(m_accountId).c_str());
            m_indexdb.reset();
        }
    }
    NgramWriting ngram;
    ngram.wordTerms = m_writeWordTerms;
    ngram.followers = !m_hooks.writeWithoutFollowers;
    ngram.packed = !m_hooks.writeUnpackedSequences;
    for (FieldWriter* fields : m_builderFields) fields->useLayout(m_writeLayout, ngram);
}

void DocumentWriter::close() {
    if (!m_indexdb) return;
    closeDatabase(*m_indexdb, "AccountDbNode::closeIndexDb");
    m_indexdb.reset();
}

int DocumentWriter::write(const std::vector<FTTask*>& tasks, const std::function<void()>& visible) {
    const bool throttle = tasks.size() >= kThrottledBatchSize && m_options.throttle;
    uint64_t stamp = 0;
    bool noRoom = false;
    const std::string failure = applyInOneTransaction(tasks, throttle, stamp, noRoom);
    if (failure.empty()) {
        if (visible) visible();
        runHook(m_hooks.beforeSync);
        return syncCommitted();
    }
    if (noRoom) {
        // Nothing was written: the worker tries the batch again once there is room.
        rollBackAndReopen("no room for the commit");
        return kErrDiskFull;
    }

    FT_LOG(kLogError, "commit failed,accountid:%s, datapath:%s", wideToAnsi(m_accountId).c_str(),
           wideToAnsi(m_files.dataPath()).c_str());
    FT_LOG(kLogError, "AccountDbNode::processTasks exception = %s", failure.c_str());
    rollBackAndReopen("delete index db from process task");
    int result = afterFailedCommit(stamp);
    // Nothing of the batch is in the index: one bad task must not take the others with
    // it, so each is tried again on its own. Each commits alone, so searches read the
    // backup meanwhile: none may see part of the batch.
    if (result == kErrCommitNotMade) {
        m_states.takeReaderFromSearches(NodeStates::DB_WRITE);
        result = applyEachAlone(tasks, throttle);
        m_states.changeSearch(NodeStates::DB_WRITE, NodeStates::DB_READY);
    }
    return result;
}

int DocumentWriter::processInsert(const std::string& tableName, const std::list<FTField>& fields) {
    if (!m_indexdb) return kOk;
    Xapian::Document built;
    Xapian::Document* prepared = nullptr;
    const bool indexed = m_prepared ? m_prepared->take(m_taskIndex, prepared)
                                    : InsertDocuments::build(m_fields, tableName, fields, m_writeSortBuckets, built);
    Xapian::Document& document = prepared ? *prepared : built;
    if (!indexed) {
        FT_LOG(kLogWarning, "AccountDbNode::processInsert have none index");
        return kOk;
    }
    if (m_layoutStampPending) {
        // Inside the batch's transaction: a batch rolled back takes the stamp with it.
        m_indexdb->set_metadata(kTermLayoutKey, termLayoutName(m_writeLayout));
        if (m_writeSortBuckets) m_indexdb->set_metadata(kSortBucketsKey, kSortBucketsStamp);
        if (m_writeWordTerms) m_indexdb->set_metadata(kWordTermsKey, kWordTermsStamp);
        m_layoutStampPending = false;
    }
    NOsAbstract::WorkPhaseTimer timer(NOsAbstract::WorkPhase::kAdd);
    m_indexdb->add_document(document);
    return kOk;
}

int DocumentWriter::processUpdate(const FTField& primaryField, const std::string& tableName,
                                  const std::list<FTField>& updateFields) {
    if (!m_indexdb) return kOk;
    std::list<Xapian::Document> found;
    // A key that no document holds, or several do, leaves the database as it is.
    if (searchByPrimaryKey(tableName, primaryField, found, 10) != kOk || found.size() != 1) return kOk;
    Xapian::Document document = found.front();
    const Xapian::docid id = document.get_docid();
    for (const FTField& field : updateFields) m_fields.write(document, tableName, field, FieldWriter::Mode::kUpdate);
    if (m_writeSortBuckets) setSortBuckets(document, m_schema, tableName);
    // Documents written before tables were marked get their marker here.
    FieldWriter::markTable(document, tableName);
    NOsAbstract::WorkPhaseTimer timer(NOsAbstract::WorkPhase::kAdd);
    m_indexdb->replace_document(id, document);
    return kOk;
}

uint64_t DocumentWriter::readBatchStamp() const {
    const std::string text = m_indexdb->get_metadata(kBatchStampKey);
    return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

void DocumentWriter::writeNextBatchStamp(uint64_t& stamp) {
    stamp = readBatchStamp() + 1;
    m_indexdb->set_metadata(kBatchStampKey, std::to_string(stamp));
}

int DocumentWriter::syncCommitted() {
    // The database is written without the library's syncs, so a commit reaches searches
    // before the disk; the batch counts as applied only once its files and the rename of
    // its new revision are on disk. Otherwise the batch stays taken in the task log and is
    // replayed over the backup, as after a crash inside it.
    NOsAbstract::WorkPhaseTimer timer(NOsAbstract::WorkPhase::kSync);
    if (syncDatabaseFiles(m_files.indexPath())) return kOk;
    FT_LOG(kLogError, "AccountDbNode::processTasks sync index files failed,accountid:%s, error code:%d",
           wideToAnsi(m_accountId).c_str(), NOsAbstract::OSGetLastError());
    return kErrWritingFileFailed;
}

int DocumentWriter::afterFailedCommit(uint64_t stamp) {
    if (!m_indexdb) return kErrDatabaseInit;
    // The revision number proves nothing here (the library advances it after a failed
    // commit without keeping the batch); the stamp written inside the transaction is in the
    // index exactly when the batch is.
    uint64_t found = 0;
    try {
        found = readBatchStamp();
    } catch (const Xapian::Error& e) {
        FT_LOG(kLogError, "AccountDbNode::processTasks batch stamp unreadable, exception = %s",
               e.get_description().c_str());
        return kErrXapian;
    }
    if (stamp == 0 || found != stamp) return kErrCommitNotMade;
    // A commit that reported failure and still took effect may not be on disk as a whole:
    // treated like a crash inside the batch, so it is replayed over the backup, never
    // applied twice.
    FT_LOG(kLogError, "AccountDbNode::processTasks the failed commit took effect,accountid:%s",
           wideToAnsi(m_accountId).c_str());
    return kErrXapian;
}

std::string DocumentWriter::applyInOneTransaction(const std::vector<FTTask*>& tasks, bool throttle,
                                                 uint64_t& stamp, bool& noRoom) {
    stamp = 0;
    noRoom = false;
    try {
        m_indexdb->begin_transaction(true);
        writeNextBatchStamp(stamp);
        {
            NOsAbstract::WorkPhaseTimer timer(NOsAbstract::WorkPhase::kApply);
            InsertDocuments prepared(tasks, m_builderFields, m_options.builders, m_writeSortBuckets);
            PreparedScope scope(m_prepared, prepared);
            for (m_taskIndex = 0; m_taskIndex < tasks.size(); ++m_taskIndex) {
                tasks[m_taskIndex]->apply(*this);
                if (throttle) std::this_thread::sleep_for(std::chrono::milliseconds(kThrottlePerTaskMs));
            }
        }
        runHook(m_hooks.insideBatch);
        FT_LOG(kLogProgress, "commit tasks num = %d,accountid:%s, datapath:%s", static_cast<int>(tasks.size()),
               wideToAnsi(m_accountId).c_str(), wideToAnsi(m_files.dataPath()).c_str());
        CommitSpaceScope room(m_commitSpace);
        if (m_commitSpace.reserve(tasks.size()) != kOk) {
            noRoom = true;
            return "no room for the commit";
        }
        m_indexdb->commit_transaction();
        m_commitSpace.committed(tasks.size());
        return std::string();
    } catch (const Xapian::Error& e) {
        return e.get_description();
    } catch (const std::exception& e) {
        return e.what();
    }
}

int DocumentWriter::applyEachAlone(const std::vector<FTTask*>& tasks, bool throttle) {
    const std::string account = wideToAnsi(m_accountId);
    FT_LOG(kLogWarning, "AccountDbNode::processTasks applies the %d tasks one by one,accountid:%s",
           static_cast<int>(tasks.size()), account.c_str());
    for (FTTask* task : tasks) {
        // Only what the task itself carries (a term over the length limit, say) makes it
        // fail on its own; a failure of the database or of memory would strike any task,
        // and dropping them all would lose the batch after all.
        enum class Step { kBegin, kApply, kCommit } step = Step::kBegin;
        bool ownFault = false;
        std::string failure;
        uint64_t stamp = 0;
        try {
            m_indexdb->begin_transaction(true);
            writeNextBatchStamp(stamp);
            step = Step::kApply;
            task->apply(*this);
            step = Step::kCommit;
            CommitSpaceScope room(m_commitSpace);
            if (m_commitSpace.reserve(1) != kOk) {
                m_commitSpace.release();
                rollBackAndReopen("no room for the commit of one task");
                return kErrDiskFull;
            }
            m_indexdb->commit_transaction();
            m_commitSpace.committed(1);
        } catch (const Xapian::LogicError& e) {
            failure = e.get_description();
            ownFault = step == Step::kApply;
        } catch (const Xapian::Error& e) {
            failure = e.get_description();
        } catch (const std::logic_error& e) {
            failure = e.what();
            ownFault = step == Step::kApply;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (throttle) std::this_thread::sleep_for(std::chrono::milliseconds(kThrottlePerTaskMs));
        if (failure.empty()) continue;

        rollBackAndReopen("reopen index db after a failed task");
        if (!ownFault) {
            // The tasks stay in the task log; the next start replays them over the backup.
            FT_LOG(kLogError, "AccountDbNode::processTasks batch not applied, %s, exception = %s",
                   describeTask(*task).c_str(), failure.c_str());
            const int code = afterFailedCommit(stamp);
            return code == kErrCommitNotMade ? kErrXapian : code;
        }
        FT_LOG(kLogError, "AccountDbNode::processTasks task dropped, %s, exception = %s", describeTask(*task).c_str(),
               failure.c_str());
        if (!m_indexdb) return kErrDatabaseInit;
    }
    return syncCommitted();
}

void DocumentWriter::rollBackAndReopen(const char* why) {
    try {
        m_indexdb->cancel_transaction();
    } catch (const Xapian::Error&) {
        // No transaction left open (the commit itself failed): closing commits all of the
        // transaction or nothing of it.
    }
    close();
    FT_LOG(kLogError, "%s,accountid:%s, datapath:%s", why, wideToAnsi(m_accountId).c_str(),
           wideToAnsi(m_files.dataPath()).c_str());
    open();
}

std::string DocumentWriter::describeTask(const FTTask& task) const {
    const std::string& table = task.getTableName();
    std::string key;
    for (const FTField& field : task.getFields()) {
        if (m_schema.isTablePrimaryKey(table, field.name) == kOk) {
            key = field.value;
            break;
        }
    }
    return "account:" + wideToAnsi(m_accountId) + ", table:" + table + ", primary key:" + key +
           ", operation:" + std::to_string(task.getOperation());
}

int DocumentWriter::processRemove(const std::string& tableName, const FTField& primaryField) {
    if (!m_indexdb) return kOk;
    const FieldRoles roles = m_schema.fieldRoles(tableName, primaryField.name);
    if (!roles.declared || !roles.primaryKey) {
        FT_LOG(kLogWarning, "AccountDbNode::processRemove field is not tablefield or primary key");
        return kOk;
    }
    std::string text = trimSpaces(primaryField.value);
    maskSpecialChars(*getWordSegmenter(), text);
    std::string key;
    if (normalizeWordStr(text, key) != kOk || key.empty()) {
        FT_LOG(kLogWarning, "AccountDbNode::processRemove primary field value is null");
        return kOk;
    }
    NOsAbstract::WorkPhaseTimer timer(NOsAbstract::WorkPhase::kAdd);
    m_indexdb->delete_document(FieldWriter::termPrefix(tableName, primaryField.name) + key);
    return kOk;
}

int DocumentWriter::searchByPrimaryKey(const std::string& tableName, const FTField& primaryField,
                                      std::list<Xapian::Document>& documents, int top) {
    const FieldRoles roles = m_schema.fieldRoles(tableName, primaryField.name);
    int code = roles.code(FieldRoles::kField);
    if (code != kOk) {
        FT_LOG(kLogWarning, "AccountDbNode::search primaryFieldName = %s is not this tableName = %s",
               primaryField.name.c_str(), tableName.c_str());
        return code;
    }
    code = roles.code(FieldRoles::kPrimaryKey);
    if (code != kOk) {
        FT_LOG(kLogWarning, "AccountDbNode::search primaryFieldName = %s is not index and primaryKey in this tableName = %s",
               primaryField.name.c_str(), tableName.c_str());
        return code;
    }
    if (trimSpaces(primaryField.value).empty()) return kErrPrimaryKeyEmpty;
    if (!m_indexdb) return kErrDatabaseInit;

    FTQuery query;
    query.root.op = O_AND;
    query.root.field = primaryField;
    query.top = top;
    // The open transaction's own changes are visible to this query.
    return m_runner.enquire(query, tableName, *m_indexdb, documents);
}
