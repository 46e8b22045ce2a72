// FTIndex write admission: every write is checked against the schema, becomes tasks, and
// is appended to the task log and the waiting queue before the call returns.
#include <chrono>
#include <thread>

#include "api/error_codes.h"
#include "engine/ft_index.h"
#include "os/log.h"
#include "os/text_convert.h"
#include "text/word_rules.h"

namespace {
// Turns the host's write calls into tasks for the background worker, with TaskSize limiting how
// many may wait. A write hands admit a builder; admit waits or refuses, runs the builder under
// m_taskListLock, then logs and queues what it built. kOk therefore means logged and queued, not
// applied: a duplicate or missing account is found only later, by the worker. Single remove and
// update check their key before admit, while the other schema checks run inside the builder, so
// there a full queue is reported ahead of bad input.
constexpr auto kAdmissionPause = std::chrono::milliseconds(500);

// Keeps only the second half of each entry, so the name checked later is the one inside the
// FTField, not the key it is filed under. The order is whatever iterating document.fields gives.
std::list<FTField> fieldsInNameOrder(const FTDocument& document) {
    std::list<FTField> fields;
    for (const auto& entry : document.fields) fields.push_back(entry.second);
    return fields;
}
}  // namespace

// Loops until the call is queued or refused. n is the number of records in the call, so room is
// needed even for records the builder later drops. waitLine is used as a format and must hold one
// %d, appendLine one %s; passLine is printed as it stands, once per round. build runs at most
// once, on the caller's thread and before admit returns, which is why the builders may capture
// their arguments by reference.
int FTIndex::admit(size_t n, const char* passLine, const char* waitLine, const char* appendLine, bool listAppend,
                   const TaskBuilder& build) {
    if (m_readOnly) return kErrReadOnlyEngine;
    while (true) {
        if (m_ready) {
            if (passLine != nullptr) FT_LOG(kLogProgress, "%s", passLine);
            // Held from the checks to the queueing, so that the task log and m_taskList
            // receive tasks in the same order.
            AutoCriticalSection guard(&m_taskListLock);
            // Settings are read again in each round, so a change made while a caller waits takes
            // effect at its next look.
            const bool wait = m_ftConfig.getWait();
            const int configured = m_ftConfig.getTaskSize();
            // A zero or negative TaskSize becomes 0: without waiting nothing fits, with waiting a
            // call gets in only when the queue is empty.
            const size_t taskSize = configured > 0 ? static_cast<size_t>(configured) : 0;
            // Counts only tasks the worker has not taken yet. getTask moves a batch out of this
            // list, so new writes can fit while that batch is still being applied.
            const size_t waiting = m_taskList.size();
            // A list longer than TaskSize could never fit; it is let in once the queue is empty.
            const bool fits = waiting + n <= taskSize || (wait && waiting == 0 && n > taskSize);
            // With TaskSize 100 and 98 waiting, n = 2 fits (100 <= 100) and n = 3 does not. n =
            // 150 gets in only with waiting on and an empty queue; without waiting it is refused
            // even then.
            if (fits) {
                FTTaskList tasks;
                int ret = build(tasks);
                // An empty list is how a builder refuses the call, and its code goes back to the
                // host. Once at least one task was built, that code is overwritten by the result
                // of the append.
                if (tasks.empty()) return ret;
                // Without listAppend only the first task reaches the log, so such a builder must
                // not push more than one: a second would be queued with no record.
                ret = listAppend ? m_dataFile.appendTask(tasks) : m_dataFile.appendTask(tasks.front().get());
                // The log comes before the queue. If the append fails, the tasks die with the
                // local list and the worker never sees them, so nothing is applied that the log
                // did not accept.
                if (ret != kOk) {
                    FT_LOG(kLogError, appendLine, errorText(ret));
                    return ret;
                }
                queueTasks(tasks);
                return kOk;
            }
            // A caller that may wait falls through to the pause. The guard ended with the block
            // above, as it must: getTask needs m_taskListLock to take tasks out and make room.
            if (!wait) return kErrNoWaitIgnored;
        } else if (m_initFailed) {
            // Tested ahead of the wait setting, so a failed start is reported as such even to
            // callers that would wait. An engine that is merely not ready yet reaches the pause,
            // if waiting is on, and is looked at again.
            return kErrWorkerNotReady;
        } else if (m_stopped || !m_ftConfig.getWait()) {
            // After unInit the settings are back at their defaults and no worker will ever
            // make room, so waiting would never end.
            return kErrNoWaitIgnored;
        }
        // Nothing signals a waiting caller; it polls, so it may notice free room up to half a
        // second late. Waiting callers have no order among themselves: whichever looks first when
        // there is room gets in.
        std::this_thread::sleep_for(kAdmissionPause);
        FT_LOG(kLogProgress, waitLine, static_cast<int>(waitingTaskCount()));
    }
}

// Expects the caller to hold m_taskListLock, as admit does. The count is taken first because
// splice leaves tasks empty. The wake-up comes last: the worker sets m_workerIdle before it looks
// at the queue, so either it sees these tasks or wakeWorker sees the flag.
void FTIndex::queueTasks(FTTaskList& tasks) {
    const size_t count = tasks.size();
    m_taskList.splice(m_taskList.end(), tasks);
    noteTasksQueued(count);
    wakeWorker();
}

// A busy worker gets no signal, since it looks at the queue again in a later pass. The flag is
// also down while the disk is full, so writes then leave the worker to its timed pause.
void FTIndex::wakeWorker() {
    if (m_workerIdle.load()) m_wakeUp.set();
}

// Changes the field it is given, so callers pass a copy of the host's field. Besides checking the
// name against the table it cuts a long value, and the cut is not an error. Insert, remove and
// update share this limit, so an over-long key is shortened alike in all three.
int FTIndex::checkTableField(FTField& field, const std::string& tableName) {
    int ret = m_schema.isTableField(tableName, field.name);
    if (ret != kOk) {
        FT_LOG(kLogWarning, "checkTableField isTableField error is %s && tableName = %s && fieldName = %s",
               errorText(ret), tableName.c_str(), field.name.c_str());
        return ret;
    }
    const int maxFieldSize = m_ftConfig.getMaxFieldSize();
    // A negative limit means no limit, and 0 empties the value. With a limit of 10, a value of
    // size 25 keeps its first 10 elements.
    if (maxFieldSize >= 0 && field.value.size() > static_cast<size_t>(maxFieldSize)) {
        field.value.resize(static_cast<size_t>(maxFieldSize));
    }
    return kOk;
}

// An index field that is split into words passes unchecked unless it is also the primary key; a
// field that is neither indexed nor the key passes too. Callers run checkTableField first, so what
// is tested is the shortened value, and a separator beyond the limit does not get it refused.
int FTIndex::checkWordRule(const std::string& tableName, const FTField& field) {
    // Whole-value terms of unsplit index fields and of the key would silently stop at the
    // first separator, so such values are refused here instead.
    const bool wholeValueTerm =
        (m_schema.isTableIndex(tableName, field.name) == kOk && m_schema.isTableSegment(tableName, field.name) != kOk) ||
        m_schema.isTablePrimaryKey(tableName, field.name) == kOk;
    return wholeValueTerm ? checkWordStr(field.value) : kOk;
}

// Builds all of a document or nothing: task holds a complete insert task on kOk and is null after
// a failure. fieldCheckFailed tells the two failures apart, true for a field the table refuses and
// false for a value checkWordRule refuses; the list form of insert treats them differently.
// wordLine is a format that must hold one %d.
int FTIndex::buildInsertTask(const std::u16string& accountId, const std::string& tableName,
                             const std::list<FTField>& fields, const char* wordLine,
                             std::unique_ptr<FTTask>& task, bool& fieldCheckFailed) {
    fieldCheckFailed = false;
    task = std::make_unique<FTInsertTask>();
    task->setAccountId(accountId);
    task->setTableName(tableName);
    for (const FTField& field : fields) {
        FTField copy = field;
        int ret = checkTableField(copy, tableName);
        if (ret != kOk) {
            task.reset();
            FT_LOG(kLogWarning, "checkTableField(tableName, field) && ret = %d", ret);
            fieldCheckFailed = true;
            return ret;
        }
        ret = checkWordRule(tableName, copy);
        if (ret != kOk) {
            task.reset();
            FT_LOG(kLogWarning, wordLine, ret);
            return ret;
        }
        task->addField(copy);
    }
    return kOk;
}

// An empty document is refused before admit, so it never waits for room. Field checks run in the
// builder, so a document with a bad field may first wait, or be turned away with
// kErrNoWaitIgnored.
int FTIndex::insert(const std::u16string& accountId, const std::string& tableName, const FTDocument& document) {
    const std::list<FTField> fields = fieldsInNameOrder(document);
    if (fields.empty()) {
        FT_LOG(kLogWarning, "FTIndex::insert count = %d", 0);
        return kErrInvalidArgument;
    }
    return admit(1, nullptr, "QUARNIX::FTIndex::insert, insert queue.size = %d and must wait",
                 "insert appendTask(task) is error:%s", false, [&](FTTaskList& tasks) {
                     std::unique_ptr<FTTask> task;
                     bool fieldCheckFailed = false;
                     int ret = buildInsertTask(accountId, tableName, fields,
                                               "FTIndex::insert(accountId,tableName,document) convertWordStr "
                                               "errorcode = %d",
                                               task, fieldCheckFailed);
                     if (ret == kOk) tasks.push_back(std::move(task));
                     return ret;
                 });
}

// Documents that are empty or hold a refused value are left out and the rest go on. Of three
// documents with the second refused by checkWordRule, two tasks are queued and the call returns
// kOk; the log line is the only sign of the loss.
int FTIndex::insert(const std::u16string& accountId, const std::string& tableName,
                    const std::list<FTDocument>& documents) {
    if (documents.empty()) return kErrInvalidArgument;
    return admit(documents.size(), nullptr, "QUARNIX::FTIndex::insert2, insert queue.size = %d and must wait",
                 "insert appendTask(tasks) is error:%s", true, [&](FTTaskList& tasks) {
                     // Reported only when no task was built. It starts as kErrInvalidArgument, so
                     // a list of nothing but empty documents returns that code.
                     int last = kErrInvalidArgument;
                     for (const FTDocument& document : documents) {
                         const std::list<FTField> fields = fieldsInNameOrder(document);
                         if (fields.empty()) {
                             FT_LOG(kLogWarning, "FTIndex::insert(accountId,tableName,documents) count = 0");
                             continue;
                         }
                         std::unique_ptr<FTTask> task;
                         bool fieldCheckFailed = false;
                         int ret = buildInsertTask(accountId, tableName, fields,
                                                   "FTIndex::insert(accountId,tableName,documents) convertWordStr "
                                                   "errorcode = %d",
                                                   task, fieldCheckFailed);
                         if (ret == kOk) {
                             tasks.push_back(std::move(task));
                             continue;
                         }
                         // A field the table does not know means the host's records are not
                         // of this table at all: nothing of the call is queued.
                         if (fieldCheckFailed) {
                             // Drops the tasks already built for earlier documents too; the empty
                             // list makes admit return ret without touching the log.
                             tasks.clear();
                             return ret;
                         }
                         last = ret;
                     }
                     return tasks.empty() ? last : kOk;
                 });
}

// All checks come before admit, so a wrong key is reported at once, even when the queue is full or
// the engine is read-only. The builder then cannot fail.
int FTIndex::remove(const std::u16string& accountId, const std::string& tableName, const FTField& field) {
    FTField key = field;
    int ret = checkTableField(key, tableName);
    if (ret != kOk) return ret;
    ret = m_schema.isTablePrimaryKey(tableName, key.name);
    if (ret != kOk) {
        FT_LOG(kLogWarning, "remove isTablePrimaryKey is error = %s && tableName = %s && fieldName = %s",
               errorText(ret), tableName.c_str(), key.name.c_str());
        return ret;
    }
    ret = checkWordStr(key.value);
    if (ret != kOk) return ret;
    return admit(1, nullptr, "QUARNIX::FTIndex::remove, queue.size = %d and must wait",
                 "remove(accountId,tableName,field) appendTask(task) is error:%s", false, [&](FTTaskList& tasks) {
                     auto task = std::make_unique<FTDeleteTask>();
                     task->setAccountId(accountId);
                     task->setTableName(tableName);
                     task->addField(key);
                     tasks.push_back(std::move(task));
                     return kOk;
                 });
}

// Each key stands alone. Unlike the list form of insert, a field the table does not know skips
// only its own entry: with keys good, unknown, good, two delete tasks are queued and the result is
// kOk.
int FTIndex::remove(const std::u16string& accountId, const std::string& tableName, const std::list<FTField>& fields) {
    if (fields.empty()) {
        FT_LOG(kLogWarning, "FTIndex::remove(accountId,tableName,fields) fields.size = 0");
        return kErrInvalidArgument;
    }
    return admit(fields.size(), nullptr, "QUARNIX::FTIndex::remove2, queue.size = %d and must wait",
                 "FTIndex::remove(accountId,tableName,fields) appendTask(tasks) is error:%s", true,
                 [&](FTTaskList& tasks) {
                     int last = kErrInvalidArgument;
                     for (const FTField& field : fields) {
                         FTField key = field;
                         int ret = checkTableField(key, tableName);
                         if (ret != kOk) {
                             FT_LOG(kLogWarning, "FTIndex::checkTableField(tableName,fields) error ret = %d", ret);
                             last = ret;
                             continue;
                         }
                         ret = m_schema.isTablePrimaryKey(tableName, key.name);
                         if (ret != kOk) {
                             FT_LOG(kLogWarning,
                                    "FTIndex::remove(accountId,tableName,fields) isTablePrimaryKey is error ret = %d "
                                    "&& tableName = %s && fieldName = %s",
                                    ret, tableName.c_str(), key.name.c_str());
                             last = ret;
                             continue;
                         }
                         ret = checkWordStr(key.value);
                         if (ret != kOk) {
                             last = ret;
                             continue;
                         }
                         auto task = std::make_unique<FTDeleteTask>();
                         task->setAccountId(accountId);
                         task->setTableName(tableName);
                         task->addField(key);
                         tasks.push_back(std::move(task));
                     }
                     // last holds the most recent failure, so when all keys fail the host gets the
                     // code of the final one, not the first.
                     return tasks.empty() ? last : kOk;
                 });
}

// The key is checked before admit, the changed fields only in the builder once there is room. An
// empty updateFields is accepted and gives a task that carries the key alone.
int FTIndex::update(const std::u16string& accountId, const std::string& tableName, const FTField& primaryField,
                    const std::list<FTField>& updateFields) {
    FTField key = primaryField;
    int ret = checkTableField(key, tableName);
    if (ret != kOk) {
        FT_LOG(kLogWarning, "FTIndex::update(tableName,primaryField) && ret = %d", ret);
        return ret;
    }
    ret = m_schema.isTablePrimaryKey(tableName, key.name);
    if (ret != kOk) {
        FT_LOG(kLogWarning,
               "FTIndex::update(accountId,tableName,primaryField, updateFields) isTablePrimaryKey is error ret = %d "
               "&& tableName = %s && PrimaryFieldName = %s",
               ret, tableName.c_str(), key.name.c_str());
        return ret;
    }
    ret = checkWordStr(key.value);
    if (ret != kOk) return ret;
    return admit(1, nullptr, "QUARNIX::FTIndex::update, queue.size = %d and must wait",
                 "update(accountId,tableName,primaryField, updateFields) appendTask(task) is error:%s", false,
                 [&](FTTaskList& tasks) {
                     auto task = std::make_unique<FTUpdateTask>();
                     task->setAccountId(accountId);
                     task->setTableName(tableName);
                     // The key goes in first, ahead of the changed fields, in both forms of
                     // update.
                     task->addField(key);
                     for (const FTField& field : updateFields) {
                         FTField copy = field;
                         int check = checkTableField(copy, tableName);
                         if (check != kOk) {
                             FT_LOG(kLogWarning, "FTIndex::checkTableField(tableName, field) && ret = %d", check);
                             // The task has not been pushed yet, so tasks is still empty and admit
                             // hands this code to the host. One bad field thus refuses the whole
                             // update.
                             return check;
                         }
                         check = checkWordRule(tableName, copy);
                         if (check != kOk) {
                             FT_LOG(kLogWarning,
                                    "FTIndex::update(accountId,tableName,primaryFiled, updateFields) Field "
                                    "checkWordStr errorcode = %d",
                                    check);
                             return check;
                         }
                         task->addField(copy);
                     }
                     tasks.push_back(std::move(task));
                     return kOk;
                 });
}

// Records are independent, but each is all or nothing: one bad key or changed field drops that
// record, and the others are still queued.
int FTIndex::update(const std::u16string& accountId, const std::string& tableName,
                    const std::list<FTUpdateRecord>& records) {
    if (records.empty()) {
        FT_LOG(kLogWarning, "FTIndex::update(accountId,tableName,updateRecords) updateRecords.size = 0");
        return kErrInvalidArgument;
    }
    return admit(
        records.size(), nullptr, "QUARNIX::FTIndex::update2, queue.size = %d and must wait",
        "FTIndex::update(accountId,tableName,updateRecords) appendTask(tasks) is error:%s", true,
        [&](FTTaskList& tasks) {
            int last = kErrInvalidArgument;
            for (const FTUpdateRecord& record : records) {
                FTField key = record.primaryField;
                int ret = checkTableField(key, tableName);
                if (ret != kOk) {
                    FT_LOG(kLogWarning, "FTIndex::checkTableField(tableName,primaryField) && ret = %d", ret);
                    last = ret;
                    continue;
                }
                ret = m_schema.isTablePrimaryKey(tableName, key.name);
                if (ret != kOk) {
                    FT_LOG(kLogWarning,
                           "FTIndex::update(accountId,tableName,updateRecords) isTablePrimaryKey is error ret = %d && "
                           "tableName = %s && PrimaryFieldName = %s",
                           ret, tableName.c_str(), key.name.c_str());
                    last = ret;
                    continue;
                }
                ret = checkWordStr(key.value);
                if (ret != kOk) {
                    FT_LOG(kLogWarning,
                           "FTIndex::update(accountId,tableName,updateRecords) primaryField convertWordStr errorcode = %d",
                           ret);
                    last = ret;
                    continue;
                }
                auto task = std::make_unique<FTUpdateTask>();
                task->setAccountId(accountId);
                task->setTableName(tableName);
                task->addField(key);
                for (const FTField& field : record.updateFields) {
                    FTField copy = field;
                    ret = checkTableField(copy, tableName);
                    if (ret != kOk) {
                        FT_LOG(kLogWarning, "FTIndex::checkTableField(tableName, field) && error ret = %d", ret);
                        break;
                    }
                    ret = checkWordRule(tableName, copy);
                    if (ret != kOk) {
                        FT_LOG(kLogWarning,
                               "FTIndex::update(accountId,tableName,updateRecords) Field checkWordStr errorcode = %d",
                               ret);
                        break;
                    }
                    task->addField(copy);
                }
                // The breaks above leave only the field loop, so the failure is picked up here;
                // without this test a half-filled task would be queued. With no fields to change,
                // ret is still kOk from the key check.
                if (ret != kOk) {
                    last = ret;
                    continue;
                }
                tasks.push_back(std::move(task));
            }
            return tasks.empty() ? last : kOk;
        });
}

// A read-only engine does not queue anything: the account is registered directly, without admit.
// Otherwise only the queueing is reported. If the account exists already, processAddAccount
// refuses it later and applyBatch drops just that task.
int FTIndex::addAccount(const std::u16string& accountId, const std::u16string& dataPath) {
    if (m_readOnly) return registerForeignAccount(accountId, dataPath);
    return admit(1, "QUARNIX::FTIndex::addAccount, before autoCS",
                 "QUARNIX::FTIndex::addAccount, queue.size = %d and must wait", "addAccount appendTask(task) is error:%s",
                 false, [&](FTTaskList& tasks) {
                     auto task = std::make_unique<FTAddAccountTask>();
                     task->setAccountId(accountId);
                     task->setDataPath(dataPath);
                     tasks.push_back(std::move(task));
                     return kOk;
                 });
}

// Has no read-only path of its own, so admit refuses it there with kErrReadOnlyEngine. An unknown
// account is not noticed here; the worker meets it when it applies the task, and still deletes the
// directories under dataPath if deleteFlag was set.
int FTIndex::removeAccount(const std::u16string& accountId, const std::u16string& dataPath, bool deleteFlag) {
    return admit(1, "QUARNIX::FTIndex::removeAccount, before autoCS",
                 "QUARNIX::FTIndex::removeAccount, queue.size = %d and must wait",
                 "removeAccount appendTask(task) is error:%s", false, [&](FTTaskList& tasks) {
                     auto task = std::make_unique<FTRemoveAccountTask>();
                     task->setAccountId(accountId);
                     task->setDataPath(dataPath);
                     // The flag travels as an ordinary task field. It is added without
                     // checkTableField, because it belongs to the task and not to a table's
                     // schema.
                     task->addField(FTField("delIndex", deleteFlag ? "Y" : "N", QuarnField::FIELD_TEXT));
                     tasks.push_back(std::move(task));
                     return kOk;
                 });
}

// The task's place in the queue matters: processReIndex clears the account's earlier tasks of the
// same batch before deleting the index, while writes queued after it are applied afterwards.
int FTIndex::reIndex(const std::u16string& accountId) {
    FT_LOG(kLogProgress, "==> Entered FTIndex::reIndex && accountId = %s", wideToAnsi(accountId).c_str());
    const int ret = admit(1, "QUARNIX::FTIndex::reIndex, before autoCS",
                          "QUARNIX::FTIndex::reIndex, queue.size = %d and must wait", "reIndeex appendTask(task) is error:%s",
                          false, [&](FTTaskList& tasks) {
                              auto task = std::make_unique<FTReIndexTask>();
                              task->setAccountId(accountId);
                              tasks.push_back(std::move(task));
                              return kOk;
                          });
    // Other errors, such as a read-only engine or a failed append, leave the entry line without
    // its closing partner in the log.
    if (ret == kOk || ret == kErrNoWaitIgnored) FT_LOG(kLogProgress, "==> Left FTIndex::reIndex");
    return ret;
}
