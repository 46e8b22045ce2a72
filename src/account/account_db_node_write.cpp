#include <xapian.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "account/account_db_node.h"
#include "account/ngram_layout.h"
#include "account/sort_buckets.h"
#include "account/table_marker.h"
#include "base/error_codes.h"
#include "config/schema.h"
#include "os/file.h"
#include "os/log.h"
#include "os/text_convert.h"
#include "os/work_phases.h"
#include "task/ft_task.h"
#include "text/html_to_text.h"
#include "text/segment_terms.h"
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

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string AccountDbNode::termPrefix(const std::string& tableName, const std::string& fieldName) const {
    return tableName + "_" + fieldName;
}

int AccountDbNode::getSlot(const std::string& tableName, const std::string& fieldName) const {
    return m_schema->getValueNo(tableName, fieldName);
}

void AccountDbNode::addFieldTerms(Xapian::Document& document, const std::string& prefix, const std::string& text,
                                  bool segmented) {
    if (!segmented) {
        // A value that holds a separator keeps the term made up to it.
        std::string term;
        normalizeWordStr(text, term);
        document.add_term(prefix + term);
        return;
    }
    if (m_writeLayout == TermLayout::kNgram && usesNgramTerms(prefix)) {
        addNgramFieldTerms(document, prefix, text);
        return;
    }
    SegmentTerms& terms = segmentTerms(prefix);
    Xapian::termpos position = 0;
    for (char16_t unit : utf8ToWide(text)) {
        const SegmentTerms::Entry& entry = terms.lookup(unit);
        if (entry.kind == SegmentTerms::Kind::kDropped) continue;
        // A separator gets no term, but later characters still count it.
        ++position;
        if (entry.kind == SegmentTerms::Kind::kTerm) document.add_posting(entry.term, position);
    }
}

SegmentTerms& AccountDbNode::segmentTerms(const std::string& prefix) {
    std::shared_ptr<SegmentTerms>& terms = m_segmentTerms[prefix];
    if (!terms) terms = std::make_shared<SegmentTerms>(getWordSegmenter(), prefix);
    return *terms;
}

void AccountDbNode::markTable(Xapian::Document& document, const std::string& tableName) {
    document.add_boolean_term(tableMarkerTerm(tableName));
}

void AccountDbNode::removePrefixTerms(Xapian::Document& document, const std::string& prefix) {
    std::vector<std::string> terms;
    Xapian::TermIterator it = document.termlist_begin();
    it.skip_to(prefix);
    for (; it != document.termlist_end() && startsWith(*it, prefix); ++it) terms.push_back(*it);
    for (const std::string& term : terms) document.remove_term(term);
}

int AccountDbNode::processTasks() {
    if (m_tasks.empty()) return kOk;
    // Searches never hold this state: only a merge or a shutdown keeps a batch waiting.
    while (!changeState(DB_READY, DB_WRITE)) {
        FT_LOG(kLogProgress, "getIndex failed && m_accountId = %s", wideToAnsi(m_accountId).c_str());
        runHook(m_hooks.onStateWait);
        pause();
    }
    // Borrowed for this call only: the engine deletes them once it has the result.
    const std::vector<FTTask*> batch(m_tasks.begin(), m_tasks.end());
    m_tasks.clear();

    // An index that would not open earlier gets another chance; without one the batch must
    // stay in the task log, not be reported applied.
    if (!m_indexdb) openIndexDb();
    if (!m_indexdb || !m_schema) {
        FT_LOG(kLogError, "database not itialed && m_accountId = %s", wideToAnsi(m_accountId).c_str());
        changeState(DB_WRITE, DB_READY);
        return kErrDatabaseInit;
    }

    const bool throttle = batch.size() >= kThrottledBatchSize && NOsAbstract::OSGetThrottle();
    const std::string account = wideToAnsi(m_accountId);
    const std::string dataPath = wideToAnsi(m_dataPath);
    int result = kOk;
    uint64_t stamp = 0;
    const std::string failure = applyInOneTransaction(batch, throttle, stamp);
    if (failure.empty()) {
        result = syncCommitted();
    } else {
        FT_LOG(kLogError, "commit failed,accountid:%s, datapath:%s", account.c_str(), dataPath.c_str());
        FT_LOG(kLogError, "AccountDbNode::processTasks exception = %s", failure.c_str());
        rollBackAndReopen("delete index db from process task");
        result = afterFailedCommit(stamp);
        // Nothing of the batch is in the index: one bad task must not take the others
        // with it, so each is tried again on its own. Each commits alone, so searches read
        // the backup meanwhile: none may see part of the batch.
        if (result == kErrCommitNotMade) {
            takeReaderFromSearches(DB_WRITE);
            result = applyEachAlone(batch, throttle);
            changeIndexSearchState(DB_WRITE, DB_READY);
        }
    }
    noteBatchCommitted();
    changeState(DB_WRITE, DB_READY);
    return result;
}

uint64_t AccountDbNode::readBatchStamp() const {
    const std::string text = m_indexdb->get_metadata(kBatchStampKey);
    return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

void AccountDbNode::writeNextBatchStamp(uint64_t& stamp) {
    stamp = readBatchStamp() + 1;
    m_indexdb->set_metadata(kBatchStampKey, std::to_string(stamp));
}

int AccountDbNode::syncCommitted() {
    // The library renames its new revision into place without syncing the directory; the
    // batch counts as applied only once that rename is on disk. Otherwise the worker stops
    // with the batch still taken in the task log, and the next start replays it over the
    // backup as after a crash.
    if (NOsAbstract::OSSyncDirectory(indexPath())) return kOk;
    FT_LOG(kLogError, "AccountDbNode::processTasks sync index directory failed,accountid:%s, error code:%d",
           wideToAnsi(m_accountId).c_str(), NOsAbstract::OSGetLastError());
    return kErrWritingFileFailed;
}

int AccountDbNode::afterFailedCommit(uint64_t stamp) {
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

std::string AccountDbNode::applyInOneTransaction(const std::vector<FTTask*>& tasks, bool throttle,
                                                 uint64_t& stamp) {
    stamp = 0;
    try {
        m_indexdb->begin_transaction(true);
        writeNextBatchStamp(stamp);
        {
            NOsAbstract::WorkPhaseTimer timer(NOsAbstract::WorkPhase::kApply);
            for (FTTask* task : tasks) {
                task->apply(*this);
                if (throttle) std::this_thread::sleep_for(std::chrono::milliseconds(kThrottlePerTaskMs));
            }
        }
        runHook(m_hooks.insideBatch);
        FT_LOG(kLogProgress, "commit tasks num = %d,accountid:%s, datapath:%s", static_cast<int>(tasks.size()),
               wideToAnsi(m_accountId).c_str(), wideToAnsi(m_dataPath).c_str());
        m_indexdb->commit_transaction();
        return std::string();
    } catch (const Xapian::Error& e) {
        return e.get_description();
    } catch (const std::exception& e) {
        return e.what();
    }
}

int AccountDbNode::applyEachAlone(const std::vector<FTTask*>& tasks, bool throttle) {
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
            m_indexdb->commit_transaction();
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

void AccountDbNode::rollBackAndReopen(const char* why) {
    try {
        m_indexdb->cancel_transaction();
    } catch (const Xapian::Error&) {
        // No transaction left open (the commit itself failed): closing commits all of the
        // transaction or nothing of it.
    }
    closeIndexDb();
    FT_LOG(kLogError, "%s,accountid:%s, datapath:%s", why, wideToAnsi(m_accountId).c_str(),
           wideToAnsi(m_dataPath).c_str());
    openIndexDb();
}

std::string AccountDbNode::describeTask(const FTTask& task) const {
    const std::string& table = task.getTableName();
    std::string key;
    for (const FTField& field : task.getFields()) {
        if (m_schema->isTablePrimaryKey(table, field.name) == kOk) {
            key = field.value;
            break;
        }
    }
    return "account:" + wideToAnsi(m_accountId) + ", table:" + table + ", primary key:" + key +
           ", operation:" + std::to_string(task.getOperation());
}

int AccountDbNode::processInsert(const std::string& tableName, const std::list<FTField>& fields) {
    if (!m_indexdb || !m_schema) return kOk;
    Xapian::Document document;
    bool indexed = false;
    for (const FTField& field : fields) {
        const std::string& name = field.name;
        const FieldRoles roles = m_schema->fieldRoles(tableName, name);
        if (!roles.declared) {
            FT_LOG(kLogWarning, "AccountDbNode::processInsert field is not this table");
            continue;
        }
        std::string text = trimSpaces(field.value);
        if (field.type == QuarnField::FIELD_HTML) {
            std::string converted;
            if (htmlToText(text, converted) && !converted.empty()) text = converted;
        }
        if (text.empty()) continue;

        const std::string prefix = termPrefix(tableName, name);
        if (roles.indexed || roles.primaryKey) {
            maskSpecialChars(*getWordSegmenter(), text);
            addFieldTerms(document, prefix, text, roles.indexed && roles.segmented);
            indexed = true;
        }
        if (roles.returned) document.set_data(text);
        if (roles.sorted || roles.ranged) {
            std::string lower;
            if (lowerWordStr(text, lower) != kOk) continue;
            int slot = roles.valueNo;
            if (slot < 1) {
                FT_LOG(kLogWarning, "tableName = %s && fieldName = %s config is error", tableName.c_str(),
                       name.c_str());
                continue;
            }
            document.add_value(static_cast<Xapian::valueno>(slot), lower);
            indexed = true;
        }
    }
    if (!indexed) {
        FT_LOG(kLogWarning, "AccountDbNode::processInsert have none index");
        return kOk;
    }
    if (m_layoutStampPending) {
        // Inside the batch's transaction: a batch rolled back takes the stamp with it.
        m_indexdb->set_metadata(kTermLayoutKey, termLayoutName(m_writeLayout));
        if (m_writeSortBuckets) m_indexdb->set_metadata(kSortBucketsKey, "1");
        m_layoutStampPending = false;
    }
    if (m_writeSortBuckets) setSortBuckets(document, *m_schema, tableName);
    markTable(document, tableName);
    NOsAbstract::WorkPhaseTimer timer(NOsAbstract::WorkPhase::kAdd);
    m_indexdb->add_document(document);
    return kOk;
}

int AccountDbNode::processRemove(const std::string& tableName, const FTField& primaryField) {
    if (!m_indexdb || !m_schema) return kOk;
    const FieldRoles roles = m_schema->fieldRoles(tableName, primaryField.name);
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
    m_indexdb->delete_document(termPrefix(tableName, primaryField.name) + key);
    return kOk;
}

int AccountDbNode::processUpdate(const FTField& primaryField, const std::string& tableName,
                                 const std::list<FTField>& updateFields) {
    if (!m_indexdb || !m_schema) return kOk;
    std::list<Xapian::Document> found;
    // A key that no document holds, or several do, leaves the database as it is.
    if (searchByPrimaryKey(tableName, primaryField, found, 10) != kOk || found.size() != 1) return kOk;
    Xapian::Document document = found.front();
    const Xapian::docid id = document.get_docid();

    for (const FTField& field : updateFields) {
        const std::string& name = field.name;
        const FieldRoles roles = m_schema->fieldRoles(tableName, name);
        if (!roles.declared) {
            FT_LOG(kLogWarning, "AccountDbNode::processUpdate field is not this table");
            continue;
        }
        // No HTML conversion here: the field is indexed as its trimmed HTML.
        std::string text = trimSpaces(field.value);
        if (text.empty()) {
            FT_LOG(kLogWarning, "AccountDbNode::processUpdate field value is null");
            continue;
        }
        const std::string prefix = termPrefix(tableName, name);
        if (roles.indexed || roles.primaryKey) {
            maskSpecialChars(*getWordSegmenter(), text);
            removePrefixTerms(document, prefix);
            addFieldTerms(document, prefix, text, roles.indexed && roles.segmented);
        }
        const bool isReturn = roles.returned;
        if (!roles.sorted && !roles.ranged) {
            if (isReturn) document.set_data(text);
            continue;
        }
        std::string lower;
        if (lowerWordStr(text, lower) != kOk) continue;
        int slot = roles.valueNo;
        if (slot < 1) {
            FT_LOG(kLogWarning, "tableName = %s && fieldName = %s config is error", tableName.c_str(), name.c_str());
            continue;
        }
        document.add_value(static_cast<Xapian::valueno>(slot), lower);
        if (isReturn) document.set_data(text);
    }
    if (m_writeSortBuckets) setSortBuckets(document, *m_schema, tableName);
    // Documents written before tables were marked get their marker here.
    markTable(document, tableName);
    NOsAbstract::WorkPhaseTimer timer(NOsAbstract::WorkPhase::kAdd);
    m_indexdb->replace_document(id, document);
    return kOk;
}

int AccountDbNode::searchByPrimaryKey(const std::string& tableName, const FTField& primaryField,
                                      std::list<Xapian::Document>& documents, int top) {
    const FieldRoles roles = m_schema->fieldRoles(tableName, primaryField.name);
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
    return enquire(query, tableName, *m_indexdb, documents);
}
