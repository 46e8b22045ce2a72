// A query checked against the schema and run over one database: the checks, the query of
// the search library (QueryBuilder makes the field conditions), the range condition and
// the enquiry. It keeps nothing but the schema, so any thread may use it.
#ifndef QUARNIX_ACCOUNT_QUERY_RUNNER_H
#define QUARNIX_ACCOUNT_QUERY_RUNNER_H

#include <list>
#include <string>

#include "base/records.h"

namespace Xapian {
class Database;
class Document;
class Query;
}  // namespace Xapian

class IndexStampCache;
class QueryBuilder;
class Schema;

class QueryRunner {
public:
    explicit QueryRunner(const Schema& schema) : m_schema(schema) {}

    // The sort and range fields, the range's ends and every field of the tree. 0 or a code.
    int validate(const std::string& tableName, const FTQuery& query) const;
    // depth is that of node, the root's being 1; -206 for a tree deeper than kMaxQueryDepth.
    int validateSyntax(const std::string& tableName, const FTQuerySyntax& node, int depth) const;

    // Appends the matching documents of database, in hit order. A database changed under
    // the enquiry is reopened and asked again, or, without reopenOnChange, reported
    // as kModifiedUnderSearch.
    int enquire(const FTQuery& query, const std::string& tableName, Xapian::Database& database,
                std::list<Xapian::Document>& documents, bool reopenOnChange = true) const;
    // The same; a query with countOnly sets total to its number of matches and leaves
    // documents as they are. stamps, when given, keeps what the database says of itself
    // between searches of the same reader.
    int enquire(const FTQuery& query, const std::string& tableName, Xapian::Database& database,
                std::list<Xapian::Document>& documents, uint64_t& total, bool reopenOnChange,
                IndexStampCache* stamps = nullptr) const;
    // The return texts of the matches, likewise.
    int collectHits(const FTQuery& query, const std::string& tableName, Xapian::Database& database, FTHits& hits,
                    bool reopenOnChange = true, IndexStampCache* stamps = nullptr) const;
    // Result of enquire and collectHits: the database changed and may not be reopened in place.
    static constexpr int kModifiedUnderSearch = 1;

private:
    Xapian::Query rangeQuery(const FTQuery& query, const std::string& tableName, const QueryBuilder& builder) const;
    int slotOf(const std::string& tableName, const std::string& fieldName) const;

    const Schema& m_schema;
};

#endif
