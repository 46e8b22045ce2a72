// What an index says of itself in its user metadata: the term layout it was written in and
// the sort buckets its documents hold. Each costs a lookup in the database; a reader keeps
// them for as long as it stays at one revision, since only a commit changes them.
#ifndef QUARNIX_ACCOUNT_INDEX_STAMPS_H
#define QUARNIX_ACCOUNT_INDEX_STAMPS_H

#include <xapian.h>

#include "account/sort_buckets.h"
#include "config/term_layout.h"

struct IndexStamps {
    TermLayout layout = TermLayout::kChar;
    SortBuckets sortBuckets = SortBuckets::kNone;
    // Its documents hold the word terms of the ngram layout.
    bool wordTerms = false;
};

IndexStamps readIndexStamps(const Xapian::Database& db);

// The stamps of one reader, read again when it is another database or at another
// revision. Its owner's lock guards it.
class IndexStampCache {
public:
    const IndexStamps& of(const Xapian::Database& db);
    // The reader was replaced: a new database may take the old one's address.
    void forget() { m_database = nullptr; }

private:
    const Xapian::Database* m_database = nullptr;
    Xapian::rev m_revision = 0;
    IndexStamps m_stamps;
};

#endif
