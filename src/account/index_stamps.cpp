/*
 * Reads an index's stamps afresh, or hands back the cached set while database address and revision
 * both match.
 */
#include "account/index_stamps.h"

#include "account/ngram_layout.h"

IndexStamps readIndexStamps(const Xapian::Database& db) {
    IndexStamps stamps;
    stamps.layout = stampedTermLayout(db);
    stamps.sortBuckets = sortBucketsOf(db);
    stamps.wordTerms = hasWordTerms(db);
    return stamps;
}

const IndexStamps& IndexStampCache::of(const Xapian::Database& db) {
    const Xapian::rev revision = db.get_revision();
    if (m_database != &db || m_revision != revision) {
        // Read before the key changes: if this throws, the old key stays and the next call reads
        // again.
        m_stamps = readIndexStamps(db);
        m_database = &db;
        m_revision = revision;
    }
    return m_stamps;
}
