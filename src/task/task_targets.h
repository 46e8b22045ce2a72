// What a task needs of the engine and of an account's database node. AccountRegistry and
// DocumentWriter implement these; keeping them abstract lets the task layer be built and
// tested without either.
#ifndef QUARNIX_TASK_TASK_TARGETS_H
#define QUARNIX_TASK_TASK_TARGETS_H

#include <list>
#include <string>

#include "base/records.h"

class FTTask;

// Implemented by FTIndex: the worker hands each task of a batch to the engine.
class FTTaskEngine {
public:
    virtual ~FTTaskEngine() = default;
    // Queues a record task on its account's node; -212 when the account is unknown.
    virtual int processTask(const std::u16string& accountId, FTTask* task) = 0;
    virtual int processAddAccount(const std::u16string& accountId, const std::u16string& dataPath) = 0;
    virtual int processRemoveAccount(const std::u16string& accountId, const std::u16string& dataPath,
                                     bool deleteIndex) = 0;
    virtual int processReIndex(const std::u16string& accountId) = 0;
};

// Implemented by DocumentWriter (an account node's writer): a record task writes itself into the node's index.
class FTTaskNode {
public:
    virtual ~FTTaskNode() = default;
    virtual int processInsert(const std::string& tableName, const std::list<FTField>& fields) = 0;
    virtual int processRemove(const std::string& tableName, const FTField& primaryField) = 0;
    virtual int processUpdate(const FTField& primaryField, const std::string& tableName,
                              const std::list<FTField>& updateFields) = 0;
};

#endif
