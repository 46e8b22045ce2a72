// Queued write operations and their byte form in the task log. A task is used by one
// thread at a time (built by the caller, then handed over under the engine's list locks);
// it has no lock of its own.
#ifndef QUARNIX_TASK_FT_TASK_H
#define QUARNIX_TASK_FT_TASK_H

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "base/records.h"
#include "task/task_log_format.h"
#include "task/task_targets.h"

class FTTask;
// Lists own their tasks; a node's pending list and a batch being written only borrow them.
using FTTaskList = std::list<std::unique_ptr<FTTask>>;

class FTTask {
public:
    explicit FTTask(int16_t operation = 0);
    FTTask(const FTTask&) = delete;
    FTTask& operator=(const FTTask&) = delete;

    // Hands the task to the engine: record tasks go to their account's node (-212 when the
    // account is unknown), account tasks are carried out by the engine.
    virtual int process(FTTaskEngine& engine);
    // Writes a record task into the node's index; always 0 (the node logs its own failures).
    virtual int apply(FTTaskNode& node);
    // Content of the task's record in the form of its record version. Returns the bytes
    // written, -12 for a null buffer, -11 for capacity <= 0, -161 when it does not fit.
    virtual int serialize(char* buffer, int capacity);
    // Reads content of the given record version into this task (replacing account id and
    // table name, appending fields). Returns the bytes consumed, -12, -11, or -162 when
    // the input ends (or a length is negative or a field type unknown) before the record
    // does. A failure leaves the task partly filled.
    virtual int deserialize(const char* bytes, int length, int32_t recordVersion);
    // Exactly the number of bytes serialize writes.
    virtual int getSerializeSize();
    // Logs the task at the given level; returns 0.
    virtual int print(int level);
    virtual ~FTTask();

    // A new task of the class for the code, with the operation set; null for a code that
    // has no class (only 11, 21, 31, 41, 61 and 81 have one).
    static std::unique_ptr<FTTask> createTask(int16_t operation);
    // Whether a task may be stored in the task log: its operation has a class and its
    // record version is one the reader accepts.
    static bool isStorable(int16_t operation, int32_t recordVersion);

    int16_t getOperation() const { return m_operation; }
    void setOperation(int16_t operation) { m_operation = operation; }
    const std::u16string& getAccountId() const { return m_accountId; }
    void setAccountId(const std::u16string& accountId) { m_accountId = accountId; }
    const std::string& getTableName() const { return m_tableName; }
    void setTableName(const std::string& tableName) { m_tableName = tableName; }
    const std::list<FTField>& getFields() const { return m_fields; }
    std::list<FTField>& fields() { return m_fields; }
    void addField(const FTField& field) { m_fields.push_back(field); }
    int32_t getRecordVersion() const { return m_recordVersion; }
    void setRecordVersion(int32_t recordVersion) { m_recordVersion = recordVersion; }
    // Bytes the task's record takes in the task log (content plus the 8-byte frame): the
    // amount by which the log's region boundaries move for this task.
    int getRecordSize() { return getSerializeSize() + 8; }

protected:
    // Whether the record version stores the data path after the fields.
    bool versionHasDataPath() const { return m_recordVersion >= kRecordVersionDataPath; }
    // The lines of print; the data path line only when dataPath is given.
    void printLines(int level, const std::u16string* dataPath) const;

    int16_t m_operation;
    std::u16string m_accountId;
    std::string m_tableName;  // UTF-8; empty for account tasks
    std::list<FTField> m_fields;
    int32_t m_recordVersion = kRecordVersionCurrent;
};

class FTInsertTask : public FTTask {
public:
    FTInsertTask() : FTTask(kOpInsert) {}
    // With a replaced key set, the records holding that key are removed first, so that
    // applying the task again leaves one record, not two.
    int apply(FTTaskNode& node) override;
    ~FTInsertTask() override = default;
    // Set on a replayed insert (memory only: the record in the log is unchanged).
    void setReplacedKey(const FTField& key) {
        m_replacedKey = key;
        m_replacesKey = true;
    }
    bool replacesKey() const { return m_replacesKey; }

private:
    FTField m_replacedKey;
    bool m_replacesKey = false;
};

// One field: the primary key's name and value.
class FTDeleteTask : public FTTask {
public:
    FTDeleteTask() : FTTask(kOpDelete) {}
    int apply(FTTaskNode& node) override;
    ~FTDeleteTask() override = default;
};

// First the primary key field, then the fields to change.
class FTUpdateTask : public FTTask {
public:
    FTUpdateTask() : FTTask(kOpUpdate) {}
    int apply(FTTaskNode& node) override;
    ~FTUpdateTask() override = default;
};

class FTReIndexTask : public FTTask {
public:
    FTReIndexTask() : FTTask(kOpReIndex) {}
    int process(FTTaskEngine& engine) override;
    ~FTReIndexTask() override = default;
};

// Base of the account tasks: adds the account's data directory, stored after the fields
// from record version 0x01000001 on.
class FTDataPathTask : public FTTask {
public:
    explicit FTDataPathTask(int16_t operation = 0) : FTTask(operation) {}
    int serialize(char* buffer, int capacity) override;
    int deserialize(const char* bytes, int length, int32_t recordVersion) override;
    int getSerializeSize() override;
    int print(int level) override;
    ~FTDataPathTask() override = default;
    virtual std::u16string getDataPath();

    void setDataPath(const std::u16string& dataPath) { m_dataPath = dataPath; }

protected:
    std::u16string m_dataPath;
};

// Older record versions carry the data path as the only field.
class FTAddAccountTask : public FTDataPathTask {
public:
    FTAddAccountTask() : FTDataPathTask(kOpAddAccount) {}
    // -216 when the field count does not match the record version.
    int process(FTTaskEngine& engine) override;
    ~FTAddAccountTask() override = default;
    std::u16string getDataPath() override;
};

// Fields: "delIndex" ("Y" deletes the account's index), then in older record versions
// the data path.
class FTRemoveAccountTask : public FTDataPathTask {
public:
    FTRemoveAccountTask() : FTDataPathTask(kOpRemoveAccount) {}
    // -216 when the field count does not match the record version.
    int process(FTTaskEngine& engine) override;
    ~FTRemoveAccountTask() override = default;
    std::u16string getDataPath() override;
    // True only when the first field's value is exactly "Y".
    bool getDeleteFlag() const;
};

#endif
