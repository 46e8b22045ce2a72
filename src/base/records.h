// The engine's own forms of the public records and of a query. The public handles of
// include/quarnix.h each own one of these; the engine reads and fills them directly.
#ifndef QUARNIX_BASE_RECORDS_H
#define QUARNIX_BASE_RECORDS_H

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "quarnix.h"

class FTAccount {
public:
    std::u16string accountId;
    std::u16string dataPath;
};

class FTField {
public:
    FTField() = default;
    FTField(std::string fieldName, std::string fieldValue, QuarnField::FIELDTYPE fieldType = QuarnField::FIELD_TEXT)
        : name(std::move(fieldName)), value(std::move(fieldValue)), type(fieldType) {}

    std::string name;   // UTF-8
    std::string value;  // UTF-8
    QuarnField::FIELDTYPE type = QuarnField::FIELD_TEXT;
};

class FTDocument {
public:
    // Keyed by UTF-8 name; iteration runs in ascending byte order.
    std::map<std::string, FTField> fields;
};

class FTHits {
public:
    std::vector<std::string> hits;  // UTF-8 return text of each hit
    uint64_t total = 0;             // of a counting query (or one that counts too): its number of matches
};

// One record of a list update: the primary-key field and the fields to write.
struct FTUpdateRecord {
    FTField primaryField;
    std::list<FTField> updateFields;
};

// Deepest query tree a search takes (a lone root has depth 1); a deeper one is refused
// with -206. Every walk over the internal tree (its conversion from the public one, the
// validation, the building of the search library's query, the destructor) recurses, as
// do the search library's own walks over the query built, so this one limit bounds the
// stack they use.
constexpr int kMaxQueryDepth = 1000;

// A node of the internal query tree.
struct FTQuerySyntax {
    QuerySyntaxOp op = O_AND;
    FTField field;
    std::list<FTQuerySyntax> children;
};

// The internal query handed to the search; all strings are narrow.
struct FTQuery {
    std::string sortFieldName;
    bool reverse = false;
    std::string rangeFieldName;
    std::string rangeBegin;
    std::string rangeEnd;
    FTQuerySyntax root;
    int top = 10000;
    // Counts the matches into FTHits::total and reads no document.
    bool countOnly = false;
    // Counts them as well as reading the first top ones.
    bool countTotal = false;
};

#endif
