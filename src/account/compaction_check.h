// The check a compacted index must pass before it may take the place of its source.
#ifndef QUARNIX_ACCOUNT_COMPACTION_CHECK_H
#define QUARNIX_ACCOUNT_COMPACTION_CHECK_H

#include <string>

// Compares the compacted database in compactedDir with its source in sourceDir, opened
// afresh: the same documents (the compaction may move all ids down by one offset), the
// same document data, term-list lengths and value counts for a sample of them, and every
// table the source holds. The storage library treats a table file it cannot open as an
// absent table, so a compaction can succeed without one; this is what catches it.
// 0; -32 when a database cannot be read; -216 on any difference, described in why.
int checkCompactedIndex(const std::string& sourceDir, const std::string& compactedDir, std::string& why);

#endif
