// Write admission, on the caller's thread: every write is checked against the schema,
// becomes tasks, and is appended to the task log and queued before the call returns 0.
// A list longer than TaskSize is let in once the queue is empty; with Wait=0 a full
// queue refuses at once.
//
// Locks: the queue's lock is held from the checks to the queueing; inside it only the
// task log's own lock is taken. Admission never waits for the worker's batch lock.
#ifndef QUARNIX_ENGINE_ADMISSION_H
#define QUARNIX_ENGINE_ADMISSION_H

#include <functional>
#include <list>
#include <string>

#include "base/records.h"
#include "config/ft_config.h"
#include "config/schema.h"
#include "engine/account_registry.h"
#include "engine/engine_state.h"
#include "engine/task_queue.h"
#include "task/ft_data_file.h"
#include "task/ft_task.h"

class Admission {
public:
    Admission(const FTConfig& config, const Schema& schema, FTDataFile& dataFile, TaskQueue& queue,
              EngineState& state, AccountRegistry& registry)
        : m_config(config), m_schema(schema), m_dataFile(dataFile), m_queue(queue), m_state(state),
          m_registry(registry) {}
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

    int insert(const std::u16string& accountId, const std::string& tableName, const FTDocument& document);
    int insert(const std::u16string& accountId, const std::string& tableName, const std::list<FTDocument>& documents);
    int remove(const std::u16string& accountId, const std::string& tableName, const FTField& field);
    int remove(const std::u16string& accountId, const std::string& tableName, const std::list<FTField>& fields);
    int update(const std::u16string& accountId, const std::string& tableName, const FTField& primaryField,
               const std::list<FTField>& updateFields);
    int update(const std::u16string& accountId, const std::string& tableName,
               const std::list<FTUpdateRecord>& records);
    // In a reader engine this only registers the account for searching.
    int addAccount(const std::u16string& accountId, const std::u16string& dataPath);
    int removeAccount(const std::u16string& accountId, const std::u16string& dataPath, bool deleteFlag);
    int reIndex(const std::u16string& accountId);
    // Field check: the table must know the field; the value is cut to MaxFieldSize bytes.
    int checkTableField(FTField& field, const std::string& tableName);

    // Log lines of each kind of write.
    struct AdmissionLines;
    struct KeyCheckLines;
    struct FieldCopyLines;

private:
    // Builds the tasks of one admission attempt; requires the queue's lock held. Returns 0
    // with tasks filled, or a code with tasks empty.
    using TaskBuilder = std::function<int(FTTaskList& tasks)>;

    // The admission loop shared by all writes: n tasks are to be added. queued, when given,
    // runs under the queue's lock once they are queued.
    int admit(size_t n, const AdmissionLines& lines, const TaskBuilder& build,
              const std::function<void()>& queued = nullptr);
    // A record write to an account that is not registered and has no addAccount queued
    // would be acknowledged and dropped by the worker: -212, or the code the account
    // failed with. Requires the queue's lock held.
    int accountRefusal(const std::u16string& accountId);
    // Why a write cannot be let in now and never will be; kOk while it may wait.
    int refusal() const;
    // The field known to the table (-551 or -801 otherwise), its value cut to MaxFieldSize.
    int checkField(FTField& field, const std::string& tableName, const FieldRoles& roles);
    // Word rule for a value of a field with those roles; 0 or -211.
    int checkWordRule(const FieldRoles& roles, const FTField& field);
    // The primary key of a delete or update: a field of the table, its key, one word.
    int checkKeyField(FTField& key, const std::string& tableName, const KeyCheckLines& lines);
    // Appends a checked copy of each field to task; 0 or the first failing check's code.
    // fieldCheckFailed, when given, is set for a schema failure (which ends a list insert)
    // as against a word failure (which skips one record).
    int addCheckedFields(FTTask& task, const std::string& tableName, const std::list<FTField>& fields,
                         const FieldCopyLines& lines, bool* fieldCheckFailed);
    // Requires the queue's lock held: queue after a successful append.
    void queueTasks(FTTaskList& tasks);

    const FTConfig& m_config;
    const Schema& m_schema;
    FTDataFile& m_dataFile;
    TaskQueue& m_queue;
    EngineState& m_state;
    AccountRegistry& m_registry;
};

#endif
