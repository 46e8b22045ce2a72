#include <xapian.h>

#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include "account/account_db_node.h"
#include "api/error_codes.h"
#include "config/schema.h"
#include "os/file.h"
#include "os/log.h"
#include "os/text_convert.h"
#include "task/ft_task.h"
#include "text/html_to_text.h"
#include "text/word_rules.h"

namespace {

// Batches this large pause after each task to leave disk and processor to the host.
constexpr size_t kThrottledBatchSize = 20;
constexpr int kThrottlePerTaskMs = 20;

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
                                  bool segmented) const {
    if (!segmented) {
        // A value that holds a separator keeps the term made up to it.
        std::string term;
        normalizeWordStr(text, term);
        document.add_term(prefix + term);
        return;
    }
    std::list<std::u16string> characters;
    splitChars(*getWordSegmenter(), utf8ToWide(text), characters);
    Xapian::termpos position = 0;
    for (const std::u16string& character : characters) {
        // A separator gets no term, but later characters still count it.
        ++position;
        std::string term;
        if (normalizeWordStr(wideToUtf8(character), term) == kOk && !term.empty()) {
            document.add_posting(prefix + term, position);
        }
    }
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
    while (!changeState(DB_READY, DB_WRITE)) {
        FT_LOG(kLogProgress, "getIndex failed && m_accountId = %s", wideToAnsi(m_accountId).c_str());
        runHook(m_hooks.onStateWait);
        pause();
    }
    if (!m_indexdb || !m_schema) {
        FT_LOG(kLogError, "database not itialed && m_accountId = %s", wideToAnsi(m_accountId).c_str());
        m_tasks.clear();
        changeState(DB_WRITE, DB_READY);
        return kOk;
    }

    const size_t count = m_tasks.size();
    const bool throttle = count >= kThrottledBatchSize && NOsAbstract::OSGetThrottle();
    const std::string account = wideToAnsi(m_accountId);
    const std::string dataPath = wideToAnsi(m_dataPath);
    int result = kOk;
    std::string failure;
    try {
        m_indexdb->begin_transaction(true);
        while (!m_tasks.empty()) {
            FTTask* task = m_tasks.front();
            m_tasks.pop_front();
            task->apply(*this);
            if (throttle) std::this_thread::sleep_for(std::chrono::milliseconds(kThrottlePerTaskMs));
        }
        runHook(m_hooks.insideBatch);
        FT_LOG(kLogProgress, "commit tasks num = %d,accountid:%s, datapath:%s", static_cast<int>(count),
               account.c_str(), dataPath.c_str());
        m_indexdb->commit_transaction();
    } catch (const Xapian::Error& e) {
        failure = e.get_description();
    } catch (const std::exception& e) {
        failure = e.what();
    }

    if (failure.empty()) {
        // The library renames its new revision into place without syncing the directory;
        // the batch counts as applied only once that rename is on disk.
        if (!NOsAbstract::OSSyncDirectory(indexPath())) {
            FT_LOG(kLogError, "AccountDbNode::processTasks sync index directory failed,accountid:%s, error code:%d",
                   account.c_str(), NOsAbstract::OSGetLastError());
        }
    } else {
        FT_LOG(kLogError, "commit failed,accountid:%s, datapath:%s", account.c_str(), dataPath.c_str());
        FT_LOG(kLogError, "AccountDbNode::processTasks exception = %s", failure.c_str());
        try {
            m_indexdb->cancel_transaction();
        } catch (const Xapian::Error&) {
            // No transaction left open (the commit itself failed): closing commits all of
            // the batch or nothing of it.
        }
        closeIndexDb();
        FT_LOG(kLogError, "delete index db from process task,accountid:%s, datapath:%s", account.c_str(),
               dataPath.c_str());
        openIndexDb();
        if (!m_indexdb) result = kErrDatabaseInit;
        m_tasks.clear();
    }
    changeState(DB_WRITE, DB_READY);
    return result;
}

int AccountDbNode::processInsert(const std::string& tableName, const std::list<FTField>& fields) {
    if (!m_indexdb || !m_schema) return kOk;
    Xapian::Document document;
    bool indexed = false;
    for (const FTField& field : fields) {
        const std::string& name = field.name;
        if (m_schema->isTableField(tableName, name) != kOk) {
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
        const bool isIndex = m_schema->isTableIndex(tableName, name) == kOk;
        const bool isPrimary = m_schema->isTablePrimaryKey(tableName, name) == kOk;
        if (isIndex || isPrimary) {
            maskSpecialChars(*getWordSegmenter(), text);
            addFieldTerms(document, prefix, text, isIndex && m_schema->isTableSegment(tableName, name) == kOk);
            indexed = true;
        }
        if (m_schema->isTableReturn(tableName, name) == kOk) document.set_data(text);
        if (m_schema->isTableSort(tableName, name) == kOk || m_schema->isTableRange(tableName, name) == kOk) {
            std::string lower;
            if (lowerWordStr(text, lower) != kOk) continue;
            int slot = getSlot(tableName, name);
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
    m_indexdb->add_document(document);
    return kOk;
}

int AccountDbNode::processRemove(const std::string& tableName, const FTField& primaryField) {
    if (!m_indexdb || !m_schema) return kOk;
    if (m_schema->isTableField(tableName, primaryField.name) != kOk ||
        m_schema->isTablePrimaryKey(tableName, primaryField.name) != kOk) {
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
        if (m_schema->isTableField(tableName, name) != kOk) {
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
        const bool isIndex = m_schema->isTableIndex(tableName, name) == kOk;
        const bool isPrimary = m_schema->isTablePrimaryKey(tableName, name) == kOk;
        if (isIndex || isPrimary) {
            maskSpecialChars(*getWordSegmenter(), text);
            removePrefixTerms(document, prefix);
            addFieldTerms(document, prefix, text, isIndex && m_schema->isTableSegment(tableName, name) == kOk);
        }
        const bool isReturn = m_schema->isTableReturn(tableName, name) == kOk;
        if (m_schema->isTableSort(tableName, name) != kOk && m_schema->isTableRange(tableName, name) != kOk) {
            if (isReturn) document.set_data(text);
            continue;
        }
        std::string lower;
        if (lowerWordStr(text, lower) != kOk) continue;
        int slot = getSlot(tableName, name);
        if (slot < 1) {
            FT_LOG(kLogWarning, "tableName = %s && fieldName = %s config is error", tableName.c_str(), name.c_str());
            continue;
        }
        document.add_value(static_cast<Xapian::valueno>(slot), lower);
        if (isReturn) document.set_data(text);
    }
    m_indexdb->replace_document(id, document);
    return kOk;
}

int AccountDbNode::searchByPrimaryKey(const std::string& tableName, const FTField& primaryField,
                                      std::list<Xapian::Document>& documents, int top) {
    int code = m_schema->isTableField(tableName, primaryField.name);
    if (code != kOk) {
        FT_LOG(kLogWarning, "AccountDbNode::search primaryFieldName = %s is not this tableName = %s",
               primaryField.name.c_str(), tableName.c_str());
        return code;
    }
    code = m_schema->isTablePrimaryKey(tableName, primaryField.name);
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
