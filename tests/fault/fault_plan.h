// The fault workload's plan: a fixed sequence of host calls that the faulted run executes
// and the restart check replays as a model. Every record's return text is "<id>:v<n>", so
// that a search shows which version of a record the index holds.
#ifndef QUARNIX_TESTS_FAULT_FAULT_PLAN_H
#define QUARNIX_TESTS_FAULT_FAULT_PLAN_H

#include <string>
#include <vector>

#include "quarnix.h"

namespace faultplan {

enum class Kind {
    AddAccount,  // registers the second account, whose directories are created then
    Insert,      // one or more records, one call
    Update,      // one or more records, one call
    Remove,      // one or more records, one call
    Wait,        // waitUntilApplied: a batch, a backup and perhaps a log compaction happen
    Merge,       // compaction of one account's index
};

struct Record {
    std::string id;
    std::string data;  // return text; empty for a remove
};

struct Op {
    Kind kind;
    std::string account;
    std::vector<Record> records;
};

const char* kindName(Kind kind);

// The accounts, the first registered at construction, the second by the plan.
extern const char* const kFirstAccount;
extern const char* const kSecondAccount;

// The same plan for the same seed.
std::vector<Op> makePlan(unsigned seed);

// Settings: no admission waits, small batches, a backup after each batch and a task-log
// compaction as soon as a little dead space has gathered. The engine log goes to logPath.
void writeSettings(const std::string& dataPath, const std::string& logPath);

std::u16string accountPath(const std::string& dataPath, const std::string& account);

// Carries out one op; returns what the call returned (a wait: 0 when it held, -1 if not).
int runOp(QuarnIndex& index, const std::string& dataPath, const Op& op, int waitMs);

}  // namespace faultplan

#endif
