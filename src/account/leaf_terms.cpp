/*
 * Chooses a term's query by its frequency; in an empty database, where 0 equals 0, the plain term
 * stays.
 */
#include "account/leaf_terms.h"

Xapian::Query LeafTerms::operator()(const std::string& term) const {
    if (m_documents > 0 && m_db.get_termfreq(term) == m_documents) return matchAll();
    return Xapian::Query(term);
}
