#include <xapian.h>

#include <chrono>
#include <thread>
#include <vector>

#include "account/account_db_node.h"
#include "account/database_files.h"
#include "account/ngram_layout.h"
#include "account/query_builder.h"
#include "account/sort_buckets.h"
#include "base/error_codes.h"
#include "config/schema.h"
#include "os/log.h"
#include "os/text_convert.h"

namespace {

// A reader beside a committing writer may see its blocks overwritten; it reopens at the
// newer revision and starts over this many times.
constexpr int kModifiedRetries = 3;

constexpr auto kSearchEndPoll = std::chrono::milliseconds(1);
// A foreign reader retries for about two seconds over the owner's directory swaps, the
// first half on the index alone.
constexpr int kForeignAttempts = 100;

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
    hits.total = 0;
    if (query.top <= 0) {
        FT_LOG(kLogWarning, "AccountDbNode::search top < 0");
        return kErrTopNotPositive;
    }
    int result = validateQuery(tableName, query);
    if (result != kOk) return result;
    if (m_foreign) return searchForeign(query, tableName, hits);

    AutoCriticalSection searchGuard(&m_searchLock);
    // A merge or revert that waits for the reader gets it once the running search ends.
    if (m_exclusiveWaiters.load() == 0 && changeIndexSearchState(DB_READY, DB_SEARCH)) {
        Xapian::Database* database = sharedReader();
        FT_LOG(kLogTrace, "==> Search in read index db = %d", tagOf(database));
        if (!database) {
            FT_LOG(kLogError, "db is null");
            changeIndexSearchState(DB_SEARCH, DB_READY);
            return kOk;
        }
        runHook(m_hooks.insideSearch);
        result = searchDatabase(query, tableName, *database, hits);
        FT_LOG(kLogTrace, "==> Leave in read index");
        changeIndexSearchState(DB_SEARCH, DB_READY);
        return result;
    }

    // A merge, revert or shutdown owns the index; m_dbLock keeps the backup in place.
    AutoCriticalSection backupGuard(&m_dbLock);
    if (!m_backupdb) {
        FT_LOG(kLogTrace, "==> Search in backup is NULL");
        return kOk;
    }
    FT_LOG(kLogTrace, "==> Search in backup db = %d", tagOf(m_backupdb.get()));
    runHook(m_hooks.insideSearch);
    result = searchDatabase(query, tableName, *m_backupdb, hits);
    FT_LOG(kLogTrace, "==> Leave in backup size = %d", static_cast<int>(hits.hits.size()));
    return result;
}

Xapian::Database* AccountDbNode::sharedReader() {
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
    m_reader = openDb(indexPath(), false, true);
    m_readerGeneration = generation;
    m_readerCommits = commits;
    return m_reader.get();
}

void AccountDbNode::takeReaderFromSearches(int next) {
    // Waits for one running search at most: the waiter count sends new ones to the backup.
    ++m_exclusiveWaiters;
    while (!changeIndexSearchState(DB_READY, next)) {
        runHook(m_hooks.onStateWait);
        std::this_thread::sleep_for(kSearchEndPoll);
    }
    --m_exclusiveWaiters;
}

int AccountDbNode::searchForeign(const FTQuery& query, const std::string& tableName, FTHits& hits) {
    AutoCriticalSection searchGuard(&m_searchLock);
    // The owner replaces its index only in a merge's swap or a revert; both end soon, and
    // its backup is complete whenever its probe file is in place. Its commits change the
    // probe too, so a search that met one is asked again.
    for (int attempt = 0; attempt < kForeignAttempts; ++attempt) {
        // The index first; its older backup only once the index stayed unreadable a while.
        std::vector<std::u16string> directories{indexPath()};
        if (attempt >= kForeignAttempts / 2) directories.push_back(backupPath());
        for (const std::u16string& directory : directories) {
            Xapian::Database* database = foreignReader(directory);
            if (!database) continue;
            runHook(m_hooks.insideSearch);
            const int result = searchDatabase(query, tableName, *database, hits, false);
            // A backup or a revert rewrites files in place after taking the probe away,
            // and may put a new one back before the search ends: an answer counts only
            // when the probe it began with is still there.
            std::string probe;
            if (result != kModifiedUnderSearch && readWholeFile(joinPath(directory, kDatabaseProbeFile), probe) &&
                probe == m_readerProbe) {
                return result;
            }
            hits.hits.clear();
            m_reader.reset();
        }
        foreignPause();
    }
    FT_LOG(kLogError, "AccountDbNode::search no readable database in %s", wideToAnsi(m_dataPath).c_str());
    return kErrDatabaseInit;
}

Xapian::Database* AccountDbNode::foreignReader(const std::u16string& directory) {
    const std::u16string probePath = joinPath(directory, kDatabaseProbeFile);
    std::string probe;
    if (!readWholeFile(probePath, probe)) return nullptr;
    if (m_reader && m_readerDirectory == directory && probe == m_readerProbe) return m_reader.get();
    m_reader.reset();
    std::unique_ptr<Xapian::Database> database;
    try {
        database = std::make_unique<Xapian::Database>(wideToUtf8(directory));
    } catch (const Xapian::Error& e) {
        FT_LOG(kLogTrace, "AccountDbNode::search open failed = %s", e.get_description().c_str());
        return nullptr;
    }
    // The owner writes the probe last and removes it first, so an unchanged probe means
    // that every file opened in between belongs to the database it names.
    std::string after;
    if (!readWholeFile(probePath, after) || after != probe) return nullptr;
    m_reader = std::move(database);
    m_readerDirectory = directory;
    m_readerProbe = probe;
    return m_reader.get();
}

void AccountDbNode::noteBatchCommitted() { m_commitCount.fetch_add(1); }

void AccountDbNode::noteIndexReplaced() { m_indexGeneration.fetch_add(1); }

void AccountDbNode::closeReader() {
    AutoCriticalSection searchGuard(&m_searchLock);
    m_reader.reset();
}

int AccountDbNode::searchDatabase(const FTQuery& query, const std::string& tableName, Xapian::Database& database,
                                  FTHits& hits, bool reopenOnChange) {
    for (int attempt = 0;; ++attempt) {
        std::list<Xapian::Document> documents;
        int result = enquire(query, tableName, database, documents, hits.total, reopenOnChange);
        if (result != kOk) return result;
        hits.hits.reserve(documents.size());
        try {
            for (const Xapian::Document& document : documents) hits.hits.push_back(document.get_data());
            return kOk;
        } catch (const Xapian::DatabaseModifiedError& e) {
            hits.hits.clear();
            if (!reopenOnChange) return kModifiedUnderSearch;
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
    return validateSyntax(tableName, query.root, 1);
}

int AccountDbNode::validateSyntax(const std::string& tableName, const FTQuerySyntax& node, int depth) {
    // The walks after this one recurse as deep as the tree does.
    if (depth > kMaxQueryDepth) {
        FT_LOG(kLogWarning, "AccountDbNode::search the query tree is deeper than %d levels", kMaxQueryDepth);
        return kErrQueryFormat;
    }
    const std::string& name = node.field.name;
    if (!name.empty()) {
        const FieldRoles roles = m_schema->fieldRoles(tableName, name);
        int code = roles.code(FieldRoles::kField);
        if (code != kOk) {
            FT_LOG(kLogWarning, "AccountDbNode::search fieldName = %s is not this tableName = %s", name.c_str(),
                   tableName.c_str());
            return code;
        }
        if (!roles.indexed && !roles.primaryKey) {
            FT_LOG(kLogWarning, "AccountDbNode::search fieldName = %s is not index and primaryKey in this tableName = %s",
                   name.c_str(), tableName.c_str());
            return kErrSearchFieldNotIndexed;
        }
    }
    for (const FTQuerySyntax& child : node.children) {
        int code = validateSyntax(tableName, child, depth + 1);
        if (code != kOk) return code;
    }
    return kOk;
}

int AccountDbNode::buildQuery(const std::string& tableName, const FTQuerySyntax& node, Xapian::Query& query,
                              const Xapian::Database& database) {
    return QueryBuilder(*m_schema, tableName, database).build(node, query);
}

Xapian::Query AccountDbNode::rangeQuery(const FTQuery& query, const std::string& tableName,
                                        const Xapian::Database& database) const {
    const int slot = getSlot(tableName, query.rangeFieldName);
    if (slot < 1) {
        // No document holds a value there, so every one counts as the empty value.
        return query.rangeBegin.empty() ? QueryBuilder(*m_schema, tableName, database).tableDocuments()
                                        : Xapian::Query();
    }
    const Xapian::valueno valueNo = static_cast<Xapian::valueno>(slot);
    Xapian::Query range(Xapian::Query::OP_VALUE_RANGE, valueNo, query.rangeBegin, query.rangeEnd);
    if (!query.rangeBegin.empty()) return range;
    // The library's range passes over documents without the value; they count as the
    // empty value, which an empty begin includes, but only those of the searched table:
    // the other tables' documents lack the value too. Every stored value is >= "\0".
    Xapian::Query withValue(Xapian::Query::OP_VALUE_GE, valueNo, std::string(1, '\0'));
    Xapian::Query withoutValue(Xapian::Query::OP_AND_NOT,
                               QueryBuilder(*m_schema, tableName, database).tableDocuments(), withValue);
    return Xapian::Query(Xapian::Query::OP_OR, range, withoutValue);
}

int AccountDbNode::enquire(const FTQuery& query, const std::string& tableName, Xapian::Database& database,
                           std::list<Xapian::Document>& documents, bool reopenOnChange) {
    uint64_t total = 0;
    return enquire(query, tableName, database, documents, total, reopenOnChange);
}

int AccountDbNode::enquire(const FTQuery& query, const std::string& tableName, Xapian::Database& database,
                           std::list<Xapian::Document>& documents, uint64_t& total, bool reopenOnChange) {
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
            int code = buildQuery(tableName, query.root, q, database);
            if (code != kOk) return code;
            bool haveQuery = !q.empty();
            const Xapian::Query words = q;
            if (!query.rangeFieldName.empty()) {
                Xapian::Query range = rangeQuery(query, tableName, database);
                q = haveQuery ? Xapian::Query(Xapian::Query::OP_AND, q, range) : range;
                haveQuery = true;
            }
            if (!haveQuery) {
                FT_LOG(kLogWarning, "AccountDbNode::search queryStringType == NOQUERY");
                return kErrQueryFormat;
            }
            const int sortSlot = query.sortFieldName.empty() ? 0 : getSlot(tableName, query.sortFieldName);
            if (query.countOnly) {
                enquiry.set_query(q);
                // Asked to check every document, the matcher counts exactly.
                total = enquiry.get_mset(0, 0, database.get_doccount()).get_matches_estimated();
                return kOk;
            }
            // A list of every match gains nothing from reading it a few buckets at a time.
            if (sortSlot >= 1 && query.rangeFieldName == query.sortFieldName && hasSortBuckets(database) &&
                static_cast<Xapian::doccount>(query.top) < database.get_doccount()) {
                for (Xapian::docid id : sortedTopByBuckets(enquiry, database, words, LeafTerms(database),
                                                           static_cast<Xapian::valueno>(sortSlot), query.rangeBegin,
                                                           query.rangeEnd, query.reverse,
                                                           static_cast<Xapian::doccount>(query.top))) {
                    documents.push_back(database.get_document(id, Xapian::DOC_ASSUME_VALID));
                }
                return kOk;
            }
            enquiry.set_query(q);
            Xapian::MSet matches = enquiry.get_mset(0, static_cast<Xapian::doccount>(query.top));
            for (Xapian::MSetIterator it = matches.begin(); it != matches.end(); ++it) {
                documents.push_back(it.get_document());
            }
            return kOk;
        } catch (const Xapian::DatabaseModifiedError& e) {
            documents.resize(kept);
            if (!reopenOnChange) return kModifiedUnderSearch;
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
