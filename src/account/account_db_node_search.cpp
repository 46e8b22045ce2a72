#include <xapian.h>

#include <optional>
#include <vector>

#include "account/account_db_node.h"
#include "account/ngram_layout.h"
#include "api/error_codes.h"
#include "config/schema.h"
#include "os/log.h"
#include "os/text_convert.h"
#include "text/word_rules.h"

namespace {

// Xapian::Query::MatchAll is one shared object whose reference count is not atomic;
// copying it from several searching threads at once corrupts it. Each search builds its
// own (the empty term matches every document).
Xapian::Query matchAll() { return Xapian::Query(std::string()); }

// A reader beside a committing writer may see its blocks overwritten; it reopens at the
// newer revision and starts over this many times.
constexpr int kModifiedRetries = 3;

int tagOf(const void* object) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(object));
}

}  // namespace

bool AccountDbNode::changeIndexSearchState(int required, int next) {
    AutoCriticalSection guard(&m_stateLock);
    if (m_indexSearchState != required) return false;
    m_indexSearchState = next;
    return true;
}

int AccountDbNode::search(const FTQuery& query, const std::string& tableName, FTHits& hits) {
    hits.hits.clear();
    if (query.top <= 0) {
        FT_LOG(kLogWarning, "AccountDbNode::search top < 0");
        return kErrTopNotPositive;
    }
    int result = validateQuery(tableName, query);
    if (result != kOk) return result;

    AutoCriticalSection searchGuard(&m_searchLock);
    enum class Source { kIndex, kReader, kBackup };
    Source source;
    std::unique_ptr<Xapian::Database> reader;
    std::optional<AutoCriticalSection> backupGuard;
    Xapian::Database* database = nullptr;
    if (!m_writerWaiting.load() && changeState(DB_READY, DB_SEARCH)) {
        source = Source::kIndex;
        database = m_indexdb.get();
        FT_LOG(kLogTrace, "==> Search in index db = %d", tagOf(database));
    } else if (changeIndexSearchState(DB_READY, DB_SEARCH)) {
        // The worker is writing: a reader of our own sees its last commit.
        source = Source::kReader;
        reader = openDb(indexPath(), false, true);
        database = reader.get();
        FT_LOG(kLogTrace, "==> Search in read index db = %d", tagOf(database));
    } else {
        // A merge, revert or shutdown owns the index; m_dbLock keeps the backup in place.
        source = Source::kBackup;
        backupGuard.emplace(&m_dbLock);
        if (!m_backupdb) {
            FT_LOG(kLogTrace, "==> Search in backup is NULL");
            return kOk;
        }
        database = m_backupdb.get();
        FT_LOG(kLogTrace, "==> Search in backup db = %d", tagOf(database));
    }
    if (!database) {
        FT_LOG(kLogError, "db is null");
        if (source == Source::kIndex) changeState(DB_SEARCH, DB_READY);
        if (source == Source::kReader) changeIndexSearchState(DB_SEARCH, DB_READY);
        return kOk;
    }

    runHook(m_hooks.insideSearch);
    result = searchDatabase(query, tableName, *database, hits);

    switch (source) {
        case Source::kIndex:
            FT_LOG(kLogTrace, "==> Leave in index && size = %d", static_cast<int>(hits.hits.size()));
            changeState(DB_SEARCH, DB_READY);
            break;
        case Source::kReader:
            reader.reset();
            FT_LOG(kLogTrace, "==> Leave in read index");
            changeIndexSearchState(DB_SEARCH, DB_READY);
            break;
        case Source::kBackup:
            FT_LOG(kLogTrace, "==> Leave in backup size = %d", static_cast<int>(hits.hits.size()));
            break;
    }
    return result;
}

int AccountDbNode::searchDatabase(const FTQuery& query, const std::string& tableName, Xapian::Database& database,
                                  FTHits& hits) {
    for (int attempt = 0;; ++attempt) {
        std::list<Xapian::Document> documents;
        int result = enquire(query, tableName, database, documents);
        if (result != kOk) return result;
        hits.hits.reserve(documents.size());
        try {
            for (const Xapian::Document& document : documents) hits.hits.push_back(document.get_data());
            return kOk;
        } catch (const Xapian::DatabaseModifiedError& e) {
            hits.hits.clear();
            if (attempt >= kModifiedRetries) {
                FT_LOG(kLogError, "AccountDbNode::search get_data error = %s", e.get_description().c_str());
                return kErrXapian;
            }
            try {
                database.reopen();
            } catch (const Xapian::Error&) {
                return kErrXapian;
            }
        } catch (const Xapian::Error& e) {
            // The hits read so far stay.
            FT_LOG(kLogError, "AccountDbNode::search get_data error = %s", e.get_description().c_str());
            return kErrXapian;
        }
    }
}

int AccountDbNode::validateQuery(const std::string& tableName, const FTQuery& query) {
    if (!m_schema) return kErrNotInitialised;
    if (!query.sortFieldName.empty()) {
        int code = m_schema->isTableSort(tableName, query.sortFieldName);
        if (code != kOk) {
            FT_LOG(kLogWarning, "AccountDbNode::search sortField = %s is not sort in this tableName = %s",
                   query.sortFieldName.c_str(), tableName.c_str());
            return code;
        }
    }
    if (!query.rangeFieldName.empty()) {
        int code = m_schema->isTableRange(tableName, query.rangeFieldName);
        if (code != kOk) {
            FT_LOG(kLogWarning, "AccountDbNode::search rangefield = %s is not range in this tableName = %s",
                   query.rangeFieldName.c_str(), tableName.c_str());
            return code;
        }
        // Byte-wise, so an empty end lies below every non-empty begin.
        if (query.rangeBegin.compare(query.rangeEnd) > 0) {
            FT_LOG(kLogWarning, "AccountDbNode::search begin value = %s is large than end value = %s",
                   query.rangeBegin.c_str(), query.rangeEnd.c_str());
            return kErrRangeBeginAfterEnd;
        }
    } else if (!query.rangeBegin.empty() || !query.rangeEnd.empty()) {
        FT_LOG(kLogWarning, "AccountDbNode::search range field name is NULL, but rangebegin || rangeend is not NULL");
        return kErrRangeFieldEmpty;
    }
    return validateSyntax(tableName, query.root);
}

int AccountDbNode::validateSyntax(const std::string& tableName, const FTQuerySyntax& node) {
    const std::string& name = node.field.name;
    if (!name.empty()) {
        int code = m_schema->isTableField(tableName, name);
        if (code != kOk) {
            FT_LOG(kLogWarning, "AccountDbNode::search fieldName = %s is not this tableName = %s", name.c_str(),
                   tableName.c_str());
            return code;
        }
        if (m_schema->isTableIndex(tableName, name) != kOk && m_schema->isTablePrimaryKey(tableName, name) != kOk) {
            FT_LOG(kLogWarning, "AccountDbNode::search fieldName = %s is not index and primaryKey in this tableName = %s",
                   name.c_str(), tableName.c_str());
            return kErrSearchFieldNotIndexed;
        }
    }
    for (const FTQuerySyntax& child : node.children) {
        int code = validateSyntax(tableName, child);
        if (code != kOk) return code;
    }
    return kOk;
}

int AccountDbNode::buildQuery(const std::string& tableName, const FTQuerySyntax& node, Xapian::Query& query,
                              TermLayout layout) {
    Xapian::Query::op op;
    if (node.op == O_AND) {
        op = Xapian::Query::OP_AND;
    } else if (node.op == O_OR) {
        op = Xapian::Query::OP_OR;
    } else {
        FT_LOG(kLogError, "querySynstax op error, should be O_AND or O_OR");
        return kErrUnsupportedOperator;
    }

    // The value is used as given, neither trimmed nor masked: a value that writing would
    // have changed finds nothing.
    const FTField& field = node.field;
    Xapian::Query own;
    if (field.name.empty() && field.value.empty()) {
        // no condition of its own
    } else if (field.value.empty()) {
        FT_LOG(kLogError, "search fieldValue is empty, but fieldName is not empty");
        return kErrQueryFieldNoValue;
    } else if (field.name.empty()) {
        FT_LOG(kLogError, "search fieldName is empty, but fieldValue is not empty");
        return kErrQueryFieldNoName;
    } else {
        const std::string prefix = termPrefix(tableName, field.name);
        if (m_schema->isTableSegment(tableName, field.name) == kOk) {
            // Each word must stand as consecutive characters, in order.
            std::list<std::u16string> words;
            splitWords(*getWordSegmenter(), utf8ToWide(field.value), words);
            std::vector<Xapian::Query> wordQueries;
            const bool grams = layout == TermLayout::kNgram && usesNgramTerms(prefix);
            for (const std::u16string& word : words) {
                if (grams) {
                    if (!word.empty()) wordQueries.push_back(ngramWordQuery(prefix, word));
                    continue;
                }
                std::vector<Xapian::Query> characters;
                for (char16_t unit : word) {
                    std::string lower;
                    lowerWordStr(wideToUtf8(std::u16string(1, unit)), lower);
                    characters.emplace_back(prefix + lower);
                }
                if (characters.empty()) continue;
                wordQueries.emplace_back(Xapian::Query::OP_PHRASE, characters.begin(), characters.end(),
                                         static_cast<Xapian::termcount>(characters.size()));
            }
            if (!wordQueries.empty()) own = Xapian::Query(op, wordQueries.begin(), wordQueries.end());
        } else {
            std::string lower;
            lowerWordStr(field.value, lower);
            own = Xapian::Query(prefix + lower);
        }
    }

    if (node.children.empty()) {
        query = own;
        return kOk;
    }
    std::vector<Xapian::Query> parts;
    if (!own.empty()) parts.push_back(own);
    for (const FTQuerySyntax& child : node.children) {
        Xapian::Query childQuery;
        int code = buildQuery(tableName, child, childQuery, layout);
        if (code != kOk) return code;
        if (!childQuery.empty()) parts.push_back(childQuery);
    }
    if (parts.size() >= 2) {
        query = Xapian::Query(op, parts.begin(), parts.end());
    } else if (parts.size() == 1) {
        query = parts.front();
    } else {
        query = Xapian::Query();
    }
    return kOk;
}

Xapian::Query AccountDbNode::rangeQuery(const FTQuery& query, const std::string& tableName) const {
    const int slot = getSlot(tableName, query.rangeFieldName);
    if (slot < 1) {
        // No document holds a value there, so every one counts as the empty value.
        return query.rangeBegin.empty() ? matchAll() : Xapian::Query();
    }
    const Xapian::valueno valueNo = static_cast<Xapian::valueno>(slot);
    Xapian::Query range(Xapian::Query::OP_VALUE_RANGE, valueNo, query.rangeBegin, query.rangeEnd);
    if (!query.rangeBegin.empty()) return range;
    // The library's range passes over documents without the value; they count as the
    // empty value, which an empty begin includes. Every stored value is >= "\0".
    Xapian::Query withValue(Xapian::Query::OP_VALUE_GE, valueNo, std::string(1, '\0'));
    Xapian::Query withoutValue(Xapian::Query::OP_AND_NOT, matchAll(), withValue);
    return Xapian::Query(Xapian::Query::OP_OR, range, withoutValue);
}

int AccountDbNode::enquire(const FTQuery& query, const std::string& tableName, Xapian::Database& database,
                           std::list<Xapian::Document>& documents) {
    const size_t kept = documents.size();
    for (int attempt = 0;; ++attempt) {
        try {
            Xapian::Enquire enquiry(database);
            enquiry.set_weighting_scheme(Xapian::BoolWeight());
            enquiry.set_docid_order(Xapian::Enquire::ASCENDING);
            if (!query.sortFieldName.empty()) {
                // A sort field without a slot holds no values: document-id order is the answer.
                int slot = getSlot(tableName, query.sortFieldName);
                if (slot >= 1) enquiry.set_sort_by_value(static_cast<Xapian::valueno>(slot), query.reverse);
            }
            Xapian::Query q;
            int code = buildQuery(tableName, query.root, q, stampedTermLayout(database));
            if (code != kOk) return code;
            bool haveQuery = !q.empty();
            if (!query.rangeFieldName.empty()) {
                Xapian::Query range = rangeQuery(query, tableName);
                q = haveQuery ? Xapian::Query(Xapian::Query::OP_AND, q, range) : range;
                haveQuery = true;
            }
            if (!haveQuery) {
                FT_LOG(kLogWarning, "AccountDbNode::search queryStringType == NOQUERY");
                return kErrQueryFormat;
            }
            // With boolean weighting, Xapian 1.4.22 throws "Unexpected end of posting list"
            // for a lone term whose posting list had deletions once the mset asks for more
            // than about a thousand documents; under a filter the same matches come back.
            enquiry.set_query(Xapian::Query(Xapian::Query::OP_FILTER, matchAll(), q));
            Xapian::MSet matches = enquiry.get_mset(0, static_cast<Xapian::doccount>(query.top));
            for (Xapian::MSetIterator it = matches.begin(); it != matches.end(); ++it) {
                documents.push_back(it.get_document());
            }
            return kOk;
        } catch (const Xapian::DatabaseModifiedError& e) {
            documents.resize(kept);
            if (attempt >= kModifiedRetries) {
                FT_LOG(kLogError, "enquire.get_mset error");
                return kErrXapian;
            }
            try {
                database.reopen();
            } catch (const Xapian::Error&) {
                FT_LOG(kLogError, "enquire.get_mset error");
                return kErrXapian;
            }
        } catch (const Xapian::Error& e) {
            FT_LOG(kLogError, "enquire.get_mset error");
            FT_LOG(kLogError, "AccountDbNode::enquire exception = %s", e.get_description().c_str());
            return kErrXapian;
        }
    }
}
