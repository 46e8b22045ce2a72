// QuarnIndex: the exported facade over one FTIndex. It converts the public records into the
// engine's forms and passes results through unchanged; it keeps no state of its own.
#include "quarnix.h"

#include "api/error_codes.h"
#include "api/records.h"
#include "engine/ft_index.h"
#include "os/log.h"
#include "os/text_convert.h"
#include "text/html_to_text.h"

namespace {

std::list<FTAccount> toFTAccounts(const std::list<QuarnAccount>& accounts) {
    std::list<FTAccount> result;
    for (const QuarnAccount& account : accounts) result.push_back(*account.getFTAccount());
    return result;
}

std::list<FTField> toFTFields(const std::list<QuarnField>& fields) {
    std::list<FTField> result;
    for (const QuarnField& field : fields) result.push_back(*field.getFTField());
    return result;
}

// Children are copied level by level through a work list, so a deep tree cannot exhaust
// the stack.
void copySyntax(const QuarnQuerySyntax& source, FTQuerySyntax& target) {
    std::list<std::pair<QuarnQuerySyntax, FTQuerySyntax*>> pending;
    pending.emplace_back(source, &target);
    while (!pending.empty()) {
        const QuarnQuerySyntax node = pending.front().first;
        FTQuerySyntax* out = pending.front().second;
        pending.pop_front();
        out->op = node.getQuarnQSOp();
        out->field = *node.getSearchField().getFTField();
        for (const QuarnQuerySyntax& child : node.getSubQuarnQSList()) {
            out->children.emplace_back();
            pending.emplace_back(child, &out->children.back());
        }
    }
}

FTQuery toFTQuery(const QuarnQuery& query) {
    FTQuery result;
    const QuarnQrySrtFld sort = query.getSortField();
    result.sortFieldName = wideToAnsi(sort.fieldName);
    result.reverse = sort.reverse;
    const QuarnQryRngFld range = query.getRangeField();
    result.rangeFieldName = wideToAnsi(range.fieldName);
    result.rangeBegin = wideToAnsi(range.begin);
    result.rangeEnd = wideToAnsi(range.end);
    copySyntax(query.getRootQuerySyntax(), result.root);
    result.top = query.getTop();
    return result;
}

}  // namespace

QuarnIndex::QuarnIndex(const std::list<QuarnAccount>& accounts) : m_ftIndex(FTIndex::create(toFTAccounts(accounts))) {}

QuarnIndex::QuarnIndex(const QuarnIndex& other) : m_ftIndex(nullptr) {
    std::list<FTAccount> accounts;
    if (other.m_ftIndex != nullptr) other.m_ftIndex->getAllAccount(accounts);
    m_ftIndex = FTIndex::create(accounts);
}

QuarnIndex& QuarnIndex::operator=(const QuarnIndex& other) {
    if (this == &other) return *this;
    // One owner per engine: the target gets a fresh engine that knows the source's accounts.
    std::list<FTAccount> accounts;
    if (other.m_ftIndex != nullptr) other.m_ftIndex->getAllAccount(accounts);
    if (m_ftIndex != nullptr) {
        if (m_ftIndex->isStarted()) m_ftIndex->unInit();
        delete m_ftIndex;
    }
    m_ftIndex = FTIndex::create(accounts);
    return *this;
}

QuarnIndex::~QuarnIndex() {
    if (m_ftIndex == nullptr) return;
    if (m_ftIndex->isStarted()) m_ftIndex->unInit();
    delete m_ftIndex;
}

int QuarnIndex::init(const std::u16string& dataPath, uint32_t notifyThreadId) {
    if (m_ftIndex == nullptr) {
        FT_LOG(kLogError, "QuarnIndex::init m_ftIndex == null");
        return kErrNullPointer;
    }
    return m_ftIndex->init(dataPath, notifyThreadId);
}

int QuarnIndex::initReader(const std::u16string& dataPath) {
    if (m_ftIndex == nullptr) {
        FT_LOG(kLogError, "QuarnIndex::initReader m_ftIndex == null");
        return kErrNullPointer;
    }
    return m_ftIndex->initReader(dataPath);
}

void QuarnIndex::unInit() {
    if (m_ftIndex == nullptr) {
        FT_LOG(kLogError, "QuarnIndex::unInit m_ftIndex == null");
        return;
    }
    FT_LOG(kLogTrace, "call uninit from uninit");
    m_ftIndex->unInit();
}

int QuarnIndex::addAccount(const std::u16string& accountId, const std::u16string& dataPath) {
    if (m_ftIndex == nullptr) {
        FT_LOG(kLogError, "QuarnIndex::addAccount(accountId, dataPath) m_ftIndex == null");
        return kErrNullPointer;
    }
    return m_ftIndex->addAccount(accountId, dataPath);
}

int QuarnIndex::removeAccount(const std::u16string& accountId, const std::u16string& dataPath, bool deleteIndex) {
    if (m_ftIndex == nullptr) {
        FT_LOG(kLogError, "QuarnIndex::removeAccount(accountId) m_ftIndex == null");
        return kErrNullPointer;
    }
    return m_ftIndex->removeAccount(accountId, dataPath, deleteIndex);
}

int QuarnIndex::reIndex(const std::u16string& accountId) {
    if (m_ftIndex == nullptr) {
        FT_LOG(kLogError, "QuarnIndex::reIndex m_ftIndex == null");
        return kErrNullPointer;
    }
    return m_ftIndex->reIndex(accountId);
}

int QuarnIndex::reIndexSync(const std::list<QuarnAccount>& accounts) {
    if (m_ftIndex == nullptr) {
        FT_LOG(kLogError, "QuarnIndex::reIndexSync(accounts) m_ftIndex == null");
        return kErrNullPointer;
    }
    return m_ftIndex->reIndexSync(toFTAccounts(accounts));
}

int QuarnIndex::insert(const std::u16string& accountId, const std::u16string& tableName,
                       const QuarnDocument& document) {
    if (m_ftIndex == nullptr) {
        FT_LOG(kLogError, "QuarnIndex::insert(accountId, tableName, document) m_ftIndex == null");
        return kErrNullPointer;
    }
    return m_ftIndex->insert(accountId, wideToUtf8(tableName), *document.getFTDocument());
}

int QuarnIndex::insert(const std::u16string& accountId, const std::u16string& tableName,
                       const std::list<QuarnDocument>& documents) {
    if (m_ftIndex == nullptr) {
        FT_LOG(kLogError, "QuarnIndex::insert(accountId, tableName, documents) m_ftIndex == null");
        return kErrNullPointer;
    }
    std::list<FTDocument> converted;
    for (const QuarnDocument& document : documents) converted.push_back(*document.getFTDocument());
    return m_ftIndex->insert(accountId, wideToUtf8(tableName), converted);
}

int QuarnIndex::remove(const std::u16string& accountId, const std::u16string& tableName, const QuarnField& field) {
    if (m_ftIndex == nullptr) {
        FT_LOG(kLogError, "QuarnIndex::remove(accountId, tableName, field) m_ftIndex == null");
        return kErrNullPointer;
    }
    return m_ftIndex->remove(accountId, wideToUtf8(tableName), *field.getFTField());
}

int QuarnIndex::remove(const std::u16string& accountId, const std::u16string& tableName,
                       const std::list<QuarnField>& fields) {
    if (m_ftIndex == nullptr) {
        FT_LOG(kLogError, "QuarnIndex::remove(accountId, tableName, fields) m_ftIndex == null");
        return kErrNullPointer;
    }
    return m_ftIndex->remove(accountId, wideToUtf8(tableName), toFTFields(fields));
}

int QuarnIndex::update(const std::u16string& accountId, const std::u16string& tableName,
                       const QuarnField& primaryField, const std::list<QuarnField>& updateFields) {
    if (m_ftIndex == nullptr) {
        FT_LOG(kLogError, "QuarnIndex::update(accountId, tableName, primaryFiled, updateFields) m_ftIndex == null");
        return kErrNullPointer;
    }
    return m_ftIndex->update(accountId, wideToUtf8(tableName), *primaryField.getFTField(), toFTFields(updateFields));
}

int QuarnIndex::update(const std::u16string& accountId, const std::u16string& tableName,
                       const std::list<_QuarnUpdateRecord>& updateRecords) {
    if (m_ftIndex == nullptr) {
        FT_LOG(kLogError, "QuarnIndex::update(accountId, tableName, updateRecords) m_ftIndex == null");
        return kErrNullPointer;
    }
    std::list<FTUpdateRecord> records;
    for (const _QuarnUpdateRecord& record : updateRecords) {
        FTUpdateRecord converted;
        converted.primaryField = *record.primaryField.getFTField();
        converted.updateFields = toFTFields(record.updateFields);
        records.push_back(converted);
    }
    return m_ftIndex->update(accountId, wideToUtf8(tableName), records);
}

int QuarnIndex::merge(const std::u16string& accountId) {
    if (m_ftIndex == nullptr) return kErrNullPointer;
    return m_ftIndex->merge(accountId);
}

int QuarnIndex::search(const std::u16string& accountId, const std::u16string& tableName, const QuarnQuery& query,
                       QuarnHits& hits) {
    if (m_ftIndex == nullptr) {
        FT_LOG(kLogError,
               "QuarnIndex::search(accountId, tableName, fields, hits, sortField, reverse, top) m_ftIndex == null");
        return kErrNullPointer;
    }
    return m_ftIndex->search(accountId, wideToUtf8(tableName), toFTQuery(query), *hits.getFTHits());
}

bool QuarnIndex::isReady() const { return m_ftIndex != nullptr && m_ftIndex->isReady(); }

bool QuarnIndex::waitUntilApplied(int timeoutMs) {
    return m_ftIndex != nullptr && m_ftIndex->waitUntilApplied(timeoutMs);
}

void QuarnIndex::convertHtmlToTxt(const std::u16string& html, std::u16string& text) { htmlToTextWide(html, text); }
