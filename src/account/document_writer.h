// Writes the tasks of a batch into an account's index database, on one thread at a time
// (the worker, or the writer the engine gives the account's batch). A batch is one transaction, stamped with its number inside it; a batch that fails
// is rolled back and applied again task by task. It holds no lock: the node's states keep
// merges, reverts and shutdown away while it writes.
#ifndef QUARNIX_ACCOUNT_DOCUMENT_WRITER_H
#define QUARNIX_ACCOUNT_DOCUMENT_WRITER_H

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "account/commit_space.h"
#include "account/account_options.h"
#include "account/field_writer.h"
#include "task/task_targets.h"

namespace Xapian {
class Document;
class WritableDatabase;
}  // namespace Xapian

struct AccountHooks;
class FTTask;
class IndexFiles;
class InsertDocuments;
class NodeStates;
class QueryRunner;
class Schema;

class DocumentWriter : public FTTaskNode {
public:
    DocumentWriter(const std::u16string& accountId, const Schema& schema, IndexFiles& files, NodeStates& states,
                   const QueryRunner& runner, const AccountOptions& options, const AccountHooks& hooks);
    ~DocumentWriter() override;
    DocumentWriter(const DocumentWriter&) = delete;
    DocumentWriter& operator=(const DocumentWriter&) = delete;

    // Opens (creating) the index database, after repairing what a crashed merge left; it
    // stays closed when that repair failed or the database would not open.
    void open();
    // Commits what is pending, or cancels an open transaction, and closes.
    void close();
    bool isOpen() const { return m_indexdb != nullptr; }

    // Requires the first state DB_WRITE and an open database. Applies tasks in one
    // transaction. When that fails, the batch is rolled back and its tasks are applied
    // again one at a time, each committed on its own, with searches kept off the shared
    // reader meanwhile: only a task that the search library rejects for its own content
    // (a term over the length limit, say) is dropped, with a log line naming it. 0 when
    // every task is applied or dropped as said, and durable; -1004 when the database could
    // not be reopened; -32 when the search library fails for a reason other than a task's
    // content, or a failed commit took effect after all; -17 when the index files could
    // not be synced after the commit. On an error the batch must not count as applied.
    // visible runs once the batch's one commit is made, before its files are synced, so
    // that searches may read it meanwhile.
    int write(const std::vector<FTTask*>& tasks, const std::function<void()>& visible);

    int processInsert(const std::string& tableName, const std::list<FTField>& fields) override;
    int processRemove(const std::string& tableName, const FTField& primaryField) override;
    int processUpdate(const FTField& primaryField, const std::string& tableName,
                      const std::list<FTField>& updateFields) override;

private:
    // The term layout of the open database, or the configured one for a database that
    // holds no document yet, whose first insert then stamps it. Closes the database when
    // its stamp cannot be read: writing in the wrong layout would spoil it.
    void adoptTermLayout();
    // Applies tasks in one transaction and commits it; the failure text, empty on success.
    // stamp receives the batch stamp written inside the transaction (0 if none was).
    // noRoom: the volume had no room for the commit, which was not tried.
    std::string applyInOneTransaction(const std::vector<FTTask*>& tasks, bool throttle, uint64_t& stamp,
                                      bool& noRoom);
    // Fallback after a failed batch: each task in its own transaction. 0, -17, -32, -217
    // (no room for a commit) or -1004.
    int applyEachAlone(const std::vector<FTTask*>& tasks, bool throttle);
    // The count of committed batches kept in the index's user metadata; writeNextBatchStamp
    // stores the next one inside the open transaction. Both throw like the library.
    uint64_t readBatchStamp() const;
    void writeNextBatchStamp(uint64_t& stamp);
    // After a commit: the index directory fsynced. 0 or -17.
    int syncCommitted();
    // After a failed commit and the reopen: the private code kErrCommitNotMade when nothing
    // of the transaction with this stamp is in the index; otherwise -32 or -1004, and the
    // batch must stay in the task log.
    int afterFailedCommit(uint64_t stamp);
    // Cancels the open transaction and reopens the index, so that nothing of it remains.
    void rollBackAndReopen(const char* why);
    // "account:..., table:..., primary key:..." for the log.
    std::string describeTask(const FTTask& task) const;
    // The documents holding the key of primaryField (at most top), read inside the open
    // batch. 0 or an error code.
    int searchByPrimaryKey(const std::string& tableName, const FTField& primaryField,
                           std::list<Xapian::Document>& documents, int top);

    const std::u16string m_accountId;
    const Schema& m_schema;
    IndexFiles& m_files;
    NodeStates& m_states;
    const QueryRunner& m_runner;
    const AccountOptions& m_options;
    const AccountHooks& m_hooks;
    std::unique_ptr<Xapian::WritableDatabase> m_indexdb;
    CommitSpace m_commitSpace;
    FieldWriter m_fields;
    // One per thread of the options' builders, which use theirs alone; with m_fields first.
    std::vector<std::unique_ptr<FieldWriter>> m_poolFields;
    std::vector<FieldWriter*> m_builderFields;
    // While a batch's transaction applies it: its documents built ahead, and the index of
    // the task being applied.
    InsertDocuments* m_prepared = nullptr;
    size_t m_taskIndex = 0;
    TermLayout m_writeLayout = TermLayout::kChar;
    bool m_layoutStampPending = false;
    // The index holds word terms: every document it gets has them.
    bool m_writeWordTerms = false;
    bool m_writeSortBuckets = false;  // the index holds bucket terms for every document
};

#endif
