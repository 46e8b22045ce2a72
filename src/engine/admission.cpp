/*
 * Takes host writes on the caller's thread, turns them into tasks and lets those into the worker's
 * queue when there is room. A write that passes its first checks hands admit a builder, which
 * admit calls under the queue's lock once the list fits; an addAccount on a read-only engine goes
 * straight to the registry instead. Tasks go to the task log first and to the queue second. Single
 * deletes and updates check their key before admit, while the list calls check inside the builder
 * and can skip a bad record. Engine state, queue and account registry are shared with other
 * threads.
 */
#include "engine/admission.h"

#include <chrono>
#include <thread>

#include "base/error_codes.h"
#include "os/log.h"
#include "os/log_format.h"
#include "os/text_convert.h"
#include "text/word_rules.h"

namespace {
// Nothing wakes a waiting writer early: room that appears 100 ms into the pause is noticed only
// when the 500 ms are over.
constexpr auto kAdmissionPause = std::chrono::milliseconds(500);

// Copies only the second half of each entry; the later checks go by the name inside the field, not
// by the entry's key.
std::list<FTField> fieldsInNameOrder(const FTDocument& document) {
    std::list<FTField> fields;
    for (const auto& entry : document.fields) fields.push_back(entry.second);
    return fields;
}

// Ownership passes in and back out, so the caller must go on with the returned pointer.
std::unique_ptr<FTTask> recordTask(std::unique_ptr<FTTask> task, const std::u16string& accountId,
                                   const std::string& tableName) {
    task->setAccountId(accountId);
    task->setTableName(tableName);
    return task;
}
}  // namespace

// The lines of one kind of write: logged before it is checked (none when null), while it
// waits for room (with the queue length) and when the task log refuses it (with the
// error text).
struct Admission::AdmissionLines {
    CheckedFormat<> pass;
    CheckedFormat<'d'> wait;
    CheckedFormat<'s'> appendFailed;
};

// The failure lines of a primary key's checks, each with the code; a null line logs
// nothing. The key line gets the code as number or as text, whichever is given.
struct Admission::KeyCheckLines {
    CheckedFormat<'d'> notField;
    CheckedFormat<'d', 's', 's'> notKey;
    CheckedFormat<'s', 's', 's'> notKeyText;
    CheckedFormat<'d'> notWord;
};

// The failure lines of the fields copied into a task, each with the code.
struct Admission::FieldCopyLines {
    CheckedFormat<'d'> notField;
    CheckedFormat<'d'> notWord;
};

namespace {
// Each text must take exactly the arguments its CheckedFormat names, in that order: admit passes
// an int to the wait line and an error text to the append line. The null first entry keeps record
// writes from logging a line on each attempt.
constexpr Admission::AdmissionLines kInsertLines{nullptr, "QUARNIX::FTIndex::insert, insert queue.size = %d and must wait",
                                               "insert appendTask(task) is error:%s"};
constexpr Admission::AdmissionLines kInsertListLines{
    nullptr, "QUARNIX::FTIndex::insert2, insert queue.size = %d and must wait", "insert appendTask(tasks) is error:%s"};
constexpr Admission::AdmissionLines kRemoveLines{nullptr, "QUARNIX::FTIndex::remove, queue.size = %d and must wait",
                                               "remove(accountId,tableName,field) appendTask(task) is error:%s"};
constexpr Admission::AdmissionLines kRemoveListLines{
    nullptr, "QUARNIX::FTIndex::remove2, queue.size = %d and must wait",
    "FTIndex::remove(accountId,tableName,fields) appendTask(tasks) is error:%s"};
constexpr Admission::AdmissionLines kUpdateLines{
    nullptr, "QUARNIX::FTIndex::update, queue.size = %d and must wait",
    "update(accountId,tableName,primaryField, updateFields) appendTask(task) is error:%s"};
constexpr Admission::AdmissionLines kUpdateListLines{
    nullptr, "QUARNIX::FTIndex::update2, queue.size = %d and must wait",
    "FTIndex::update(accountId,tableName,updateRecords) appendTask(tasks) is error:%s"};
// Account and reindex writes do have a first line, logged on each attempt made while the engine is
// ready: a call that pauses twice for room logs it three times.
constexpr Admission::AdmissionLines kAddAccountLines{"QUARNIX::FTIndex::addAccount, before autoCS",
                                                   "QUARNIX::FTIndex::addAccount, queue.size = %d and must wait",
                                                   "addAccount appendTask(task) is error:%s"};
constexpr Admission::AdmissionLines kRemoveAccountLines{"QUARNIX::FTIndex::removeAccount, before autoCS",
                                                      "QUARNIX::FTIndex::removeAccount, queue.size = %d and must wait",
                                                      "removeAccount appendTask(task) is error:%s"};
constexpr Admission::AdmissionLines kReIndexLines{"QUARNIX::FTIndex::reIndex, before autoCS",
                                                "QUARNIX::FTIndex::reIndex, queue.size = %d and must wait",
                                                "reIndeex appendTask(task) is error:%s"};

// With these lines only a field that is not the key is logged here. A field the table does not
// know is still reported by checkField itself.
constexpr Admission::KeyCheckLines kRemoveKeyLines{
    nullptr, nullptr, "remove isTablePrimaryKey is error = %s && tableName = %s && fieldName = %s", nullptr};
constexpr Admission::KeyCheckLines kRemoveListKeyLines{
    "FTIndex::checkTableField(tableName,fields) error ret = %d",
    "FTIndex::remove(accountId,tableName,fields) isTablePrimaryKey is error ret = %d && tableName = %s && "
    "fieldName = %s",
    nullptr, nullptr};
constexpr Admission::KeyCheckLines kUpdateKeyLines{
    "FTIndex::update(tableName,primaryField) && ret = %d",
    "FTIndex::update(accountId,tableName,primaryField, updateFields) isTablePrimaryKey is error ret = %d && "
    "tableName = %s && PrimaryFieldName = %s",
    nullptr, nullptr};
constexpr Admission::KeyCheckLines kUpdateListKeyLines{
    "FTIndex::checkTableField(tableName,primaryField) && ret = %d",
    "FTIndex::update(accountId,tableName,updateRecords) isTablePrimaryKey is error ret = %d && tableName = %s && "
    "PrimaryFieldName = %s",
    nullptr, "FTIndex::update(accountId,tableName,updateRecords) primaryField convertWordStr errorcode = %d"};

// The notField line follows the one checkField logs for the same failure, so an unknown field
// gives two warnings.
constexpr Admission::FieldCopyLines kInsertFieldLines{
    "checkTableField(tableName, field) && ret = %d",
    "FTIndex::insert(accountId,tableName,document) convertWordStr errorcode = %d"};
constexpr Admission::FieldCopyLines kInsertListFieldLines{
    "checkTableField(tableName, field) && ret = %d",
    "FTIndex::insert(accountId,tableName,documents) convertWordStr errorcode = %d"};
constexpr Admission::FieldCopyLines kUpdateFieldLines{
    "FTIndex::checkTableField(tableName, field) && ret = %d",
    "FTIndex::update(accountId,tableName,primaryFiled, updateFields) Field checkWordStr errorcode = %d"};
constexpr Admission::FieldCopyLines kUpdateListFieldLines{
    "FTIndex::checkTableField(tableName, field) && error ret = %d",
    "FTIndex::update(accountId,tableName,updateRecords) Field checkWordStr errorcode = %d"};
}  // namespace

// Asked at the start of each pass of admit, so a worker that ends on an error while a caller waits
// also ends that wait. The read-only test must stand by itself, because workerError reports kOk
// for a read-only engine.
int Admission::refusal() const {
    if (m_state.readOnly) return kErrReadOnlyEngine;
    // A worker that ended on an error will never take these tasks: say so at once.
    const int workerError = m_state.workerError();
    if (workerError != kOk) return workerError;
    return kOk;
}

// Asked inside the builders, after any waiting, so that it sees an addAccount which another thread
// queued while this call was waiting for room.
int Admission::accountRefusal(const std::u16string& accountId) { return m_registry.admissibleCode(accountId); }

// Each pass ends in a return or in a pause and another try. The builder runs at most once per
// call, since every path after it returns, and it is not needed after admit returns, so it may
// capture the caller's locals by reference. n counts the records given, which can be more than the
// tasks built, so room is asked for the largest case.
int Admission::admit(size_t n, const AdmissionLines& lines, const TaskBuilder& build,
                     const std::function<void()>& queued) {
    while (true) {
        const int refused = refusal();
        if (refused != kOk) return refused;
        // With Wait on, a call that comes before the engine is ready is not refused for that: it
        // pauses and looks again.
        if (m_state.ready) {
            if (!lines.pass.empty()) FT_LOG(kLogProgress, "%s", lines.pass.text());
            // Held from the checks to the queueing, so that the task log and the queue
            // receive tasks in the same order.
            AutoCriticalSection guard(&m_queue.lock());
            const bool wait = m_config.getWait();
            const int configured = m_config.getTaskSize();
            // A zero or negative setting counts as 0 instead of wrapping to a huge size_t. Each
            // write is then let in only on an empty queue, and with Wait=0 not at all.
            const size_t taskSize = configured > 0 ? static_cast<size_t>(configured) : 0;
            // With TaskSize 100 and 98 tasks waiting, 2 more fit (100) and 3 do not (101). A list
            // of 150 goes in when nothing is waiting and Wait is on; with Wait=0 even an empty
            // queue refuses it.
            const size_t waiting = m_queue.waiting();
            // A list longer than TaskSize could never fit; it is let in once the queue is empty.
            const bool fits = waiting + n <= taskSize || (wait && waiting == 0 && n > taskSize);
            if (fits) {
                FTTaskList tasks;
                // The builder's code counts only when tasks is empty. Once the list holds a task,
                // it is appended and queued whatever the builder returned, so a builder that
                // refuses the whole call must leave the list empty.
                int ret = build(tasks);
                if (tasks.empty()) return ret;
                // The log comes before the queue: a refused append returns here, before anything
                // is queued, counted or passed on to the queued callback.
                ret = m_dataFile.appendTask(tasks);
                if (ret != kOk) {
                    FT_LOG(kLogError, lines.appendFailed.text(), errorText(ret));
                    return ret;
                }
                queueTasks(tasks);
                // Runs before the guard is released, so the next writer to get the lock already
                // sees its effect.
                if (queued) queued();
                return kOk;
            }
            // Tested before the fault, so with Wait=0 a full queue gives kErrNoWaitIgnored even
            // during a fault. A write that fits is accepted during a fault as well.
            if (!wait) return kErrNoWaitIgnored;
            // A worker that waits out a fault makes no room: the caller hears why at once.
            const int fault = m_state.faultCode;
            if (fault != kOk) return fault;
        } else if (m_state.initFailed) {
            return kErrWorkerNotReady;
        } else if (m_state.stopped || !m_config.getWait()) {
            // After unInit the settings are back at their defaults and no worker will ever
            // make room, so waiting would never end.
            return kErrNoWaitIgnored;
        }
        // The guard ended with the block above, so others can take the queue's lock during the
        // pause. The size logged next is read without that guard and may differ from the count
        // just compared.
        std::this_thread::sleep_for(kAdmissionPause);
        FT_LOG(kLogProgress, lines.wait.text(), static_cast<int>(m_queue.size()));
    }
}

void Admission::queueTasks(FTTaskList& tasks) {
    // Taken before the push, so the number does not depend on what push leaves in the list. Tasks
    // beyond the memory bound are counted too, because waitUntilApplied has to wait for them as
    // well.
    const size_t count = tasks.size();
    // Beyond the bound, a task waits in the task log alone until the worker reads it back.
    m_queue.push(tasks, m_config.getQueueMemorySize());
    // Takes the progress mutex of EngineState while the queue's lock is held; code that holds the
    // progress mutex must therefore not go for the queue's lock.
    m_state.noteTasksQueued(count);
    m_queue.wakeWorker();
}

// For callers that have only the field's name. The other checks here look the roles up themselves,
// since they need them again after checkField.
int Admission::checkTableField(FTField& field, const std::string& tableName) {
    return checkField(field, tableName, m_schema.fieldRoles(tableName, field.name));
}

// Changes the field in place, but only after the table has accepted it, so a refused field keeps
// its full value.
int Admission::checkField(FTField& field, const std::string& tableName, const FieldRoles& roles) {
    int ret = roles.code(FieldRoles::kField);
    if (ret != kOk) {
        FT_LOG(kLogWarning, "checkTableField isTableField error is %s && tableName = %s && fieldName = %s",
               errorText(ret), tableName.c_str(), field.name.c_str());
        return ret;
    }
    // A negative limit means no cut, and 0 empties the value. With a limit of 10, a value of size
    // 12 keeps its first 10 and one of size 10 stays as it is. The cut gives neither an error nor
    // a log line.
    const int maxFieldSize = m_config.getMaxFieldSize();
    if (maxFieldSize >= 0 && field.value.size() > static_cast<size_t>(maxFieldSize)) {
        field.value.resize(static_cast<size_t>(maxFieldSize));
    }
    return kOk;
}

// A segmented index field passes unchecked unless it is also the key, and so does a field that is
// neither indexed nor the key.
int Admission::checkWordRule(const FieldRoles& roles, const FTField& field) {
    // Whole-value terms of unsplit index fields and of the key would silently stop at the
    // first separator, so such values are refused here instead.
    const bool wholeValueTerm = (roles.indexed && !roles.segmented) || roles.primaryKey;
    return wholeValueTerm ? checkWordStr(field.value) : kOk;
}

// Shortens key in place, so callers pass their own copy. The cut comes before the word check, so a
// separator beyond the limit does not count. Inserted values get the same cut, so an overlong key
// still equals the one in its insert task while the limit stays the same.
int Admission::checkKeyField(FTField& key, const std::string& tableName, const KeyCheckLines& lines) {
    const FieldRoles roles = m_schema.fieldRoles(tableName, key.name);
    int ret = checkField(key, tableName, roles);
    if (ret != kOk) {
        if (!lines.notField.empty()) FT_LOG(kLogWarning, lines.notField.text(), ret);
        return ret;
    }
    ret = roles.code(FieldRoles::kPrimaryKey);
    if (ret != kOk) {
        if (!lines.notKey.empty()) FT_LOG(kLogWarning, lines.notKey.text(), ret, tableName.c_str(), key.name.c_str());
        if (!lines.notKeyText.empty()) {
            FT_LOG(kLogWarning, lines.notKeyText.text(), errorText(ret), tableName.c_str(), key.name.c_str());
        }
        return ret;
    }
    ret = checkWordStr(key.value);
    if (ret != kOk && !lines.notWord.empty()) FT_LOG(kLogWarning, lines.notWord.text(), ret);
    return ret;
}

// Stops at the first failing field and leaves the earlier ones in task, so the caller must drop
// the task on any code but kOk. An empty list adds nothing and returns kOk.
int Admission::addCheckedFields(FTTask& task, const std::string& tableName, const std::list<FTField>& fields,
                              const FieldCopyLines& lines, bool* fieldCheckFailed) {
    for (const FTField& field : fields) {
        FTField copy = field;
        const FieldRoles roles = m_schema.fieldRoles(tableName, copy.name);
        int ret = checkField(copy, tableName, roles);
        if (ret != kOk) {
            FT_LOG(kLogWarning, lines.notField.text(), ret);
            // Never set back to false here, so the caller has to start it at false for each
            // record.
            if (fieldCheckFailed != nullptr) *fieldCheckFailed = true;
            return ret;
        }
        ret = checkWordRule(roles, copy);
        if (ret != kOk) {
            FT_LOG(kLogWarning, lines.notWord.text(), ret);
            return ret;
        }
        task.addField(copy);
    }
    return kOk;
}

// A document without fields is refused before admit, so at once, even when the queue is full. The
// schema and word checks run only when there is room; a failed one leaves tasks empty, and admit
// returns its code.
int Admission::insert(const std::u16string& accountId, const std::string& tableName, const FTDocument& document) {
    const std::list<FTField> fields = fieldsInNameOrder(document);
    if (fields.empty()) {
        FT_LOG(kLogWarning, "FTIndex::insert count = %d", 0);
        return kErrInvalidArgument;
    }
    return admit(1, kInsertLines, [&](FTTaskList& tasks) {
        const int refused = accountRefusal(accountId);
        if (refused != kOk) return refused;
        auto task = recordTask(std::make_unique<FTInsertTask>(), accountId, tableName);
        int ret = addCheckedFields(*task, tableName, fields, kInsertFieldLines, nullptr);
        if (ret == kOk) tasks.push_back(std::move(task));
        return ret;
    });
}

// Empty documents and those that break the word rule are skipped, and one remaining task is enough
// for kOk. Of three documents where the second breaks the rule and the third is empty, one task is
// queued, although room for three was asked.
int Admission::insert(const std::u16string& accountId, const std::string& tableName,
                    const std::list<FTDocument>& documents) {
    if (documents.empty()) return kErrInvalidArgument;
    return admit(documents.size(), kInsertListLines, [&](FTTaskList& tasks) {
        const int refused = accountRefusal(accountId);
        if (refused != kOk) return refused;
        // Stays the result when every document is empty. A word failure replaces it, and an empty
        // document after that does not set it back.
        int last = kErrInvalidArgument;
        for (const FTDocument& document : documents) {
            const std::list<FTField> fields = fieldsInNameOrder(document);
            if (fields.empty()) {
                FT_LOG(kLogWarning, "FTIndex::insert(accountId,tableName,documents) count = 0");
                continue;
            }
            auto task = recordTask(std::make_unique<FTInsertTask>(), accountId, tableName);
            bool fieldCheckFailed = false;
            int ret = addCheckedFields(*task, tableName, fields, kInsertListFieldLines, &fieldCheckFailed);
            if (ret == kOk) {
                tasks.push_back(std::move(task));
                continue;
            }
            // A field the table does not know means the host's records are not of this
            // table at all: nothing of the call is queued.
            if (fieldCheckFailed) {
                // Tasks left from earlier documents would make admit queue them and return kOk,
                // which would hide ret.
                tasks.clear();
                return ret;
            }
            last = ret;
        }
        return tasks.empty() ? last : kOk;
    });
}

// The key is checked before admit, so a bad one returns without waiting for room, and its code
// comes ahead of any read-only or account refusal.
int Admission::remove(const std::u16string& accountId, const std::string& tableName, const FTField& field) {
    FTField key = field;
    int ret = checkKeyField(key, tableName, kRemoveKeyLines);
    if (ret != kOk) return ret;
    return admit(1, kRemoveLines, [&](FTTaskList& tasks) {
        const int refused = accountRefusal(accountId);
        if (refused != kOk) return refused;
        auto task = recordTask(std::make_unique<FTDeleteTask>(), accountId, tableName);
        task->addField(key);
        tasks.push_back(std::move(task));
        return kOk;
    });
}

// Unlike in the list insert, a field the table does not know skips only its own entry. If one key
// passes, the call returns kOk and the failures show only in the log; if none does, the code of
// the last failure is returned.
int Admission::remove(const std::u16string& accountId, const std::string& tableName, const std::list<FTField>& fields) {
    if (fields.empty()) {
        FT_LOG(kLogWarning, "FTIndex::remove(accountId,tableName,fields) fields.size = 0");
        return kErrInvalidArgument;
    }
    return admit(fields.size(), kRemoveListLines, [&](FTTaskList& tasks) {
        const int refused = accountRefusal(accountId);
        if (refused != kOk) return refused;
        int last = kErrInvalidArgument;
        for (const FTField& field : fields) {
            FTField key = field;
            int ret = checkKeyField(key, tableName, kRemoveListKeyLines);
            if (ret != kOk) {
                last = ret;
                continue;
            }
            auto task = recordTask(std::make_unique<FTDeleteTask>(), accountId, tableName);
            task->addField(key);
            tasks.push_back(std::move(task));
        }
        return tasks.empty() ? last : kOk;
    });
}

// The key is added ahead of the changed fields. updateFields may be empty: the task then carries
// the key alone and is still queued.
int Admission::update(const std::u16string& accountId, const std::string& tableName, const FTField& primaryField,
                    const std::list<FTField>& updateFields) {
    FTField key = primaryField;
    int ret = checkKeyField(key, tableName, kUpdateKeyLines);
    if (ret != kOk) return ret;
    return admit(1, kUpdateLines, [&](FTTaskList& tasks) {
        const int refused = accountRefusal(accountId);
        if (refused != kOk) return refused;
        auto task = recordTask(std::make_unique<FTUpdateTask>(), accountId, tableName);
        task->addField(key);
        int check = addCheckedFields(*task, tableName, updateFields, kUpdateFieldLines, nullptr);
        if (check == kOk) tasks.push_back(std::move(task));
        return check;
    });
}

// A failure of the key or of a changed field costs only its own record; the half-filled task is
// destroyed at the end of its block and the loop goes on.
int Admission::update(const std::u16string& accountId, const std::string& tableName,
                    const std::list<FTUpdateRecord>& records) {
    if (records.empty()) {
        FT_LOG(kLogWarning, "FTIndex::update(accountId,tableName,updateRecords) updateRecords.size = 0");
        return kErrInvalidArgument;
    }
    return admit(records.size(), kUpdateListLines, [&](FTTaskList& tasks) {
        const int refused = accountRefusal(accountId);
        if (refused != kOk) return refused;
        int last = kErrInvalidArgument;
        for (const FTUpdateRecord& record : records) {
            FTField key = record.primaryField;
            int ret = checkKeyField(key, tableName, kUpdateListKeyLines);
            if (ret == kOk) {
                auto task = recordTask(std::make_unique<FTUpdateTask>(), accountId, tableName);
                task->addField(key);
                ret = addCheckedFields(*task, tableName, record.updateFields, kUpdateListFieldLines, nullptr);
                if (ret == kOk) tasks.push_back(std::move(task));
            }
            if (ret != kOk) last = ret;
        }
        return tasks.empty() ? last : kOk;
    });
}

int Admission::addAccount(const std::u16string& accountId, const std::u16string& dataPath) {
    if (m_state.readOnly) return m_registry.registerForeignAccount(accountId, dataPath);
    // There is no accountRefusal here, as it would refuse an account not yet registered.
    // notePendingAdd runs under the queue's lock once the task is queued, so record writes for the
    // account can follow before the worker has handled the add; a failed append notes nothing.
    return admit(1, kAddAccountLines, [&](FTTaskList& tasks) {
        auto task = std::make_unique<FTAddAccountTask>();
        task->setAccountId(accountId);
        task->setDataPath(dataPath);
        tasks.push_back(std::move(task));
        return kOk;
    }, [&] { m_registry.notePendingAdd(accountId); });
}

int Admission::removeAccount(const std::u16string& accountId, const std::u16string& dataPath, bool deleteFlag) {
    return admit(1, kRemoveAccountLines, [&](FTTaskList& tasks) {
        auto task = std::make_unique<FTRemoveAccountTask>();
        task->setAccountId(accountId);
        task->setDataPath(dataPath);
        // The flag travels as a text field, so whoever handles the task must look for Y or N under
        // this name.
        task->addField(FTField("delIndex", deleteFlag ? "Y" : "N", QuarnField::FIELD_TEXT));
        tasks.push_back(std::move(task));
        return kOk;
    });
}

int Admission::reIndex(const std::u16string& accountId) {
    FT_LOG(kLogProgress, "==> Entered FTIndex::reIndex && accountId = %s", wideToAnsi(accountId).c_str());
    const int ret = admit(1, kReIndexLines, [&](FTTaskList& tasks) {
        auto task = std::make_unique<FTReIndexTask>();
        task->setAccountId(accountId);
        tasks.push_back(std::move(task));
        return kOk;
    });
    // Other codes leave the Entered line without a Left line, which tells such calls apart in the
    // log.
    if (ret == kOk || ret == kErrNoWaitIgnored) FT_LOG(kLogProgress, "==> Left FTIndex::reIndex");
    return ret;
}
