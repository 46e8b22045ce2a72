#include "account/query_runner.h"

#include <xapian.h>

#include "account/index_stamps.h"
#include "account/leaf_terms.h"
#include "account/ngram_layout.h"
#include "account/query_builder.h"
#include "account/sort_buckets.h"
#include "base/error_codes.h"
#include "config/schema.h"
#include "os/log.h"

namespace {

// A reader beside a committing writer may see its blocks overwritten; it reopens at the
// newer revision and starts over this many times.
constexpr int kModifiedRetries = 3;

}  // namespace

int QueryRunner::slotOf(const std::string& tableName, const std::string& fieldName) const {
    return m_schema.getValueNo(tableName, fieldName);
}

int QueryRunner::collectHits(const FTQuery& query, const std::string& tableName, Xapian::Database& database,
                             FTHits& hits, bool reopenOnChange, IndexStampCache* stamps) const {
    for (int attempt = 0;; ++attempt) {
        std::list<Xapian::Document> documents;
        int result = enquire(query, tableName, database, documents, hits.total, reopenOnChange, stamps);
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

int QueryRunner::validate(const std::string& tableName, const FTQuery& query) const {
    if (!query.sortFieldName.empty()) {
        int code = m_schema.isTableSort(tableName, query.sortFieldName);
        if (code != kOk) {
            FT_LOG(kLogWarning, "AccountDbNode::search sortField = %s is not sort in this tableName = %s",
                   query.sortFieldName.c_str(), tableName.c_str());
            return code;
        }
    }
    if (!query.rangeFieldName.empty()) {
        int code = m_schema.isTableRange(tableName, query.rangeFieldName);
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

int QueryRunner::validateSyntax(const std::string& tableName, const FTQuerySyntax& node, int depth) const {
    // The walks after this one recurse as deep as the tree does.
    if (depth > kMaxQueryDepth) {
        FT_LOG(kLogWarning, "AccountDbNode::search the query tree is deeper than %d levels", kMaxQueryDepth);
        return kErrQueryFormat;
    }
    const std::string& name = node.field.name;
    if (!name.empty()) {
        const FieldRoles roles = m_schema.fieldRoles(tableName, name);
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

Xapian::Query QueryRunner::rangeQuery(const FTQuery& query, const std::string& tableName,
                                      const QueryBuilder& builder) const {
    const int slot = slotOf(tableName, query.rangeFieldName);
    if (slot < 1) {
        // No document holds a value there, so every one counts as the empty value.
        return query.rangeBegin.empty() ? builder.tableDocuments() : Xapian::Query();
    }
    const Xapian::valueno valueNo = static_cast<Xapian::valueno>(slot);
    Xapian::Query range(Xapian::Query::OP_VALUE_RANGE, valueNo, query.rangeBegin, query.rangeEnd);
    if (!query.rangeBegin.empty()) return range;
    // The library's range passes over documents without the value; they count as the
    // empty value, which an empty begin includes, but only those of the searched table:
    // the other tables' documents lack the value too. Every stored value is >= "\0".
    Xapian::Query withValue(Xapian::Query::OP_VALUE_GE, valueNo, std::string(1, '\0'));
    Xapian::Query withoutValue(Xapian::Query::OP_AND_NOT, builder.tableDocuments(), withValue);
    return Xapian::Query(Xapian::Query::OP_OR, range, withoutValue);
}

int QueryRunner::enquire(const FTQuery& query, const std::string& tableName, Xapian::Database& database,
                         std::list<Xapian::Document>& documents, bool reopenOnChange) const {
    uint64_t total = 0;
    return enquire(query, tableName, database, documents, total, reopenOnChange);
}

int QueryRunner::enquire(const FTQuery& query, const std::string& tableName, Xapian::Database& database,
                         std::list<Xapian::Document>& documents, uint64_t& total, bool reopenOnChange,
                         IndexStampCache* stamps) const {
    const size_t kept = documents.size();
    for (int attempt = 0;; ++attempt) {
        try {
            // Read again after a reopen: the database may have got its first stamps. Without
            // a cache (the writer's key lookups, a search of the backup) the layout and, for
            // the ngram layout, where its sequences are kept are read here.
            IndexStamps index;
            if (stamps != nullptr) {
                index = stamps->of(database);
            } else {
                index.layout = stampedTermLayout(database);
                index.wordTerms = index.layout == TermLayout::kNgram && hasWordTerms(database);
            }
            const QueryBuilder builder(m_schema, tableName, database, index);
            Xapian::Query words;
            int code = builder.build(query.root, words);
            if (code != kOk) return code;
            const bool ranged = !query.rangeFieldName.empty();
            if (words.empty() && !ranged) {
                FT_LOG(kLogWarning, "AccountDbNode::search queryStringType == NOQUERY");
                return kErrQueryFormat;
            }
            Xapian::Enquire enquiry(database);
            enquiry.set_weighting_scheme(Xapian::BoolWeight());
            enquiry.set_docid_order(Xapian::Enquire::ASCENDING);
            // A sort field without a slot holds no values: document-id order is the answer.
            const int sortSlot = query.sortFieldName.empty() || query.countOnly ? 0 : slotOf(tableName, query.sortFieldName);
            if (sortSlot >= 1) enquiry.set_sort_by_value(static_cast<Xapian::valueno>(sortSlot), query.reverse);
            // A list of every match gains nothing from reading it a few buckets at a time.
            const bool bucketed = sortSlot >= 1 && query.rangeFieldName == query.sortFieldName &&
                                  static_cast<Xapian::doccount>(query.top) < database.get_doccount();
            const SortBuckets held =
                !bucketed ? SortBuckets::kNone : stamps != nullptr ? index.sortBuckets : sortBucketsOf(database);
            if (held != SortBuckets::kNone) {
                const SortedTop top = sortedTopByBuckets(
                    enquiry, database, held, words, LeafTerms(database),
                    static_cast<Xapian::valueno>(sortSlot), query.rangeBegin, query.rangeEnd, query.reverse,
                    static_cast<Xapian::doccount>(query.top));
                for (Xapian::docid id : top.ids) documents.push_back(database.get_document(id, Xapian::DOC_ASSUME_VALID));
                if (query.countTotal) {
                    // The buckets read no more than the top: the count is a pass of its own.
                    Xapian::Enquire counting(database);
                    counting.set_weighting_scheme(Xapian::BoolWeight());
                    const Xapian::Query range = rangeQuery(query, tableName, builder);
                    counting.set_query(words.empty() ? range : Xapian::Query(Xapian::Query::OP_AND, words, range));
                    total = counting.get_mset(0, 0, database.get_doccount()).get_matches_estimated();
                }
                return kOk;
            }
            Xapian::Query q = words;
            if (ranged) {
                const Xapian::Query range = rangeQuery(query, tableName, builder);
                q = words.empty() ? range : Xapian::Query(Xapian::Query::OP_AND, words, range);
            }
            enquiry.set_query(q);
            if (query.countOnly) {
                // Asked to check every document, the matcher counts exactly.
                total = enquiry.get_mset(0, 0, database.get_doccount()).get_matches_estimated();
                return kOk;
            }
            // Asked to check every document, the matcher also counts exactly.
            Xapian::MSet matches = enquiry.get_mset(0, static_cast<Xapian::doccount>(query.top),
                                                    query.countTotal ? database.get_doccount() : 0);
            if (query.countTotal) total = matches.get_matches_estimated();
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
