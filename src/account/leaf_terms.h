// Leaf terms of a search, shaped around a defect of the search library (seen in Xapian
// 1.4.22): the posting list of a term that every document of a database holds, once the
// database has had a deletion, throws "Unexpected end of posting list" when a query that
// gives it no weight (boolean weighting, a filter, a scale by 0) walks it to its end with
// next(); the matcher does that for a lone term, an OR or an AND of such terms, as soon as
// it asks for more documents than the first posting chunk holds. Reached by skip_to, or
// inside a phrase, the same list reads fine.
//
// A term that every document holds matches what the all-documents query matches, which
// reads another list, so it is asked as that. tests/account/xapian_deletion_defect_test.cpp
// shows the defect with the library alone; once it passes without the defect, this goes.
#ifndef QUARNIX_ACCOUNT_LEAF_TERMS_H
#define QUARNIX_ACCOUNT_LEAF_TERMS_H

#include <xapian.h>

#include <string>

class LeafTerms {
public:
    // db: the database the queries will run on, unchanged until they have run (a reopen
    // means building them again).
    explicit LeafTerms(const Xapian::Database& db) : m_db(db), m_documents(db.get_doccount()) {}

    // The condition "the document holds term" outside a phrase.
    Xapian::Query operator()(const std::string& term) const;

    // The database the queries are for.
    const Xapian::Database& database() const { return m_db; }

    // Every document. Xapian::Query::MatchAll is one shared object whose reference count
    // is not atomic, so copying it from several searching threads at once corrupts it;
    // this builds a new query each time (the empty term matches every document).
    static Xapian::Query matchAll() { return Xapian::Query(std::string()); }

private:
    const Xapian::Database& m_db;
    const Xapian::doccount m_documents;
};

#endif
