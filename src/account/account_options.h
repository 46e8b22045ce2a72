// What an account node is told at construction: how it writes, and whose files it reads.
#ifndef QUARNIX_ACCOUNT_ACCOUNT_OPTIONS_H
#define QUARNIX_ACCOUNT_ACCOUNT_OPTIONS_H

#include "config/term_layout.h"

class FTConfig;

namespace NOsAbstract {
class WorkPool;
}  // namespace NOsAbstract

struct AccountOptions {
    // The layout a new index database is built with; a database that holds documents
    // keeps the one it was written in.
    TermLayout termLayout = TermLayout::kChar;
    // The data path belongs to another engine, often in another process: the node only
    // searches, writes nothing and coordinates with the owner through the files alone.
    bool reader = false;
    // Large batches pause after each task, to leave disk and processor to the host.
    bool throttle = false;
    // The engine's threads that build a batch's documents beside its writer; null (or a
    // pool of none) builds them on the writer. It outlives the node.
    NOsAbstract::WorkPool* builders = nullptr;
};

// The options an engine's settings give the nodes it owns.
AccountOptions accountOptionsFrom(const FTConfig& config, NOsAbstract::WorkPool* builders = nullptr);
// The options of a node that reads another engine's data path.
AccountOptions readerAccountOptions();

#endif
