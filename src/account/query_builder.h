// Translation of a query tree into a query of the search library, over the terms that
// document writing makes. Conditions on a field become terms here and nowhere else, so
// another term layout changes this file only.
#ifndef QUARNIX_ACCOUNT_QUERY_BUILDER_H
#define QUARNIX_ACCOUNT_QUERY_BUILDER_H

#include <xapian.h>

#include <list>
#include <string>
#include <vector>

#include "account/index_stamps.h"
#include "account/leaf_terms.h"
#include "account/ngram_layout.h"
#include "base/records.h"
#include "config/term_layout.h"

class Schema;

// Builds the queries for one database; any thread may use its own.
class QueryBuilder {
public:
    // db: the database the query will run on, in the layout it was written in (layout,
    // when given: its stamp, read once by the caller).
    QueryBuilder(const Schema& schema, const std::string& tableName, const Xapian::Database& db);
    QueryBuilder(const Schema& schema, const std::string& tableName, const Xapian::Database& db,
                 const IndexStamps& stamps);

    // query stays empty when the tree holds no condition. 0, -1101 (operator), -1102,
    // -1103 (field without value or name) or -1104 (exclusions with nothing to exclude
    // them from).
    int build(const FTQuerySyntax& node, Xapian::Query& query) const;

    // The documents of the table (documents written before tables were marked count
    // as documents of every table).
    Xapian::Query tableDocuments() const;

private:
    enum class Join { kAnd, kOr, kPhrase };
    // The words of a query looked at for word terms that hold another of them.
    static constexpr size_t kMaxQueryWords = 16;

    int buildNode(const FTQuerySyntax& node, Xapian::Query& query) const;
    // Gathers the words of the tree's segmented values into m_queryWords.
    void collectWords(const FTQuerySyntax& node) const;
    // The node's own field condition; own stays empty for a value of separators only.
    int ownCondition(const FTField& field, Join join, Xapian::Query& own) const;
    // Whether node is a leaf that seeks one word in a segmented field laid out in grams;
    // its term prefix and the word when it is.
    bool singleWordLeaf(const FTQuerySyntax& node, std::string& prefix, std::u16string& word) const;
    // For each child of an OR: the prefixes of the fields in which the children that seek
    // the same word as the first of them (two or more) seek it, on that first one; the
    // others are answered by it.
    struct SameWord {
        std::u16string word;
        std::vector<std::string> prefixes;
        bool answered = false;
    };
    std::vector<SameWord> groupSameWord(const std::list<FTQuerySyntax>& children) const;
    // A segmented value: its words (UTF-16) joined as join says.
    Xapian::Query segmentedCondition(const std::string& prefix, const std::list<std::u16string>& words,
                                     Join join) const;

    const Schema& m_schema;
    const std::string& m_table;
    const Xapian::Database& m_db;
    const TermLayout m_layout;
    const bool m_wordTerms;
    NgramQueryContext ngramContext() const { return {m_terms, m_wordTerms, m_queryWords}; }
    const LeafTerms m_terms;
    // The words of the query being built, for the ngram layout with word terms.
    mutable std::vector<std::u16string> m_queryWords;
};

#endif
