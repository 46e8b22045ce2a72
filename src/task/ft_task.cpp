// Task classes: dispatch to the engine and the account node, record content and factory.
#include "task/ft_task.h"

#include <limits>

#include "base/error_codes.h"
#include "os/log.h"
#include "os/text_convert.h"
#include "task/task_log_format.h"

namespace {

// Appends items to a caller's buffer, refusing any item that would pass the capacity.
class ContentWriter {
public:
    // Keeps the caller's pointer without owning the memory, so the buffer must outlive the writer.
    ContentWriter(char* buffer, int capacity) : m_buffer(buffer), m_capacity(capacity) {}

    // Like the other single-item methods, it checks the room first, so a refused item changes
    // neither the buffer nor m_used.
    bool putInt16(int16_t value) {
        if (!fits(2)) return false;
        tasklog::putLe16(m_buffer + m_used, value);
        m_used += 2;
        return true;
    }
    bool putInt32(int32_t value) {
        if (!fits(4)) return false;
        tasklog::putLe32(m_buffer + m_used, value);
        m_used += 4;
        return true;
    }
    bool putBytes(const std::string& bytes) {
        if (!fits(static_cast<int64_t>(bytes.size()))) return false;
        if (!bytes.empty()) std::memcpy(m_buffer + m_used, bytes.data(), bytes.size());
        m_used += static_cast<int>(bytes.size());
        return true;
    }
    bool putUtf16(const std::u16string& text) {
        if (!fits(2 * static_cast<int64_t>(text.size()))) return false;
        for (char16_t unit : text) {
            tasklog::putLe16(m_buffer + m_used, static_cast<int16_t>(unit));
            m_used += 2;
        }
        return true;
    }
    // Length-prefixed forms.
    bool putString(const std::string& bytes) {
        // If the length fits but the bytes do not, the length stays in the buffer; the caller must
        // then drop the whole content, as serialize does by returning an error.
        return putInt32(static_cast<int32_t>(bytes.size())) && putBytes(bytes);
    }
    bool putWide(const std::u16string& text) {
        // The prefix counts UTF-16 units, not bytes: "ab" is stored as the number 2 followed by 4
        // bytes.
        return putInt32(static_cast<int32_t>(text.size())) && putUtf16(text);
    }
    int used() const { return m_used; }

private:
    // Added in 64 bits, so a large count cannot wrap around and seem to fit.
    bool fits(int64_t count) const { return static_cast<int64_t>(m_used) + count <= m_capacity; }

    char* m_buffer;
    int m_capacity;
    int m_used = 0;
};

// Reads items from record content; every length is checked against what remains, so a
// damaged length fails here instead of driving an allocation or a read past the end.
class ContentReader {
public:
    ContentReader(const char* bytes, int length) : m_bytes(bytes), m_length(length) {}

    bool getInt16(int16_t& value) {
        if (!covers(2)) return false;
        value = tasklog::getLe16(m_bytes + m_used);
        m_used += 2;
        return true;
    }
    bool getInt32(int32_t& value) {
        if (!covers(4)) return false;
        value = tasklog::getLe32(m_bytes + m_used);
        m_used += 4;
        return true;
    }
    bool getBytes(int32_t count, std::string& out) {
        // A negative count has to be refused separately: covers would accept it, and the cast to
        // size_t would turn it into a huge length.
        if (count < 0 || !covers(count)) return false;
        out.assign(m_bytes + m_used, static_cast<size_t>(count));
        m_used += count;
        return true;
    }
    bool getUtf16(int32_t units, std::u16string& out) {
        // Doubled in 64 bits and checked before the resize, so a damaged unit count cannot cause a
        // large allocation.
        if (units < 0 || !covers(2 * static_cast<int64_t>(units))) return false;
        out.resize(static_cast<size_t>(units));
        for (int32_t i = 0; i < units; ++i) {
            uint16_t unit = static_cast<uint16_t>(tasklog::getLe16(m_bytes + m_used));
            out[static_cast<size_t>(i)] = static_cast<char16_t>(unit);
            m_used += 2;
        }
        return true;
    }
    bool getString(std::string& out) {
        int32_t count = 0;
        return getInt32(count) && getBytes(count, out);
    }
    bool getWide(std::u16string& out) {
        int32_t units = 0;
        return getInt32(units) && getUtf16(units, out);
    }
    int used() const { return m_used; }

private:
    bool covers(int64_t count) const { return static_cast<int64_t>(m_used) + count <= m_length; }

    const char* m_bytes;
    int m_length;
    int m_used = 0;
};

// A size too large for int becomes the largest int instead of wrapping to a negative one. In
// writeTasks the frame size added to it then exceeds the log limit, so the batch is refused.
int clampSize(int64_t size) {
    return size > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(size);
}

}  // namespace

FTTask::FTTask(int16_t operation) : m_operation(operation) {}

FTTask::~FTTask() = default;

// The task picks the engine call: this default hands over the account and the task itself, while
// FTReIndexTask overrides it to take another route.
int FTTask::process(FTTaskEngine& engine) {
    return engine.processTask(m_accountId, this);
}

// The default changes nothing on the node and reports success; operations that alter it override
// this.
int FTTask::apply(FTTaskNode&) {
    return kOk;
}

// Writes operation, account, table name, field count and then the fields, the order in which
// deserialize reads them. Returns the bytes used or an error code; after kErrSerializeLimit the
// buffer may hold part of the content. Any change to the layout must also be made in deserialize
// and getSerializeSize.
int FTTask::serialize(char* buffer, int capacity) {
    if (buffer == nullptr) return kErrArgumentNull;
    if (capacity <= 0) return kErrInvalidArgument;
    ContentWriter out(buffer, capacity);
    bool ok = out.putInt16(m_operation);
    // The account is stored as UTF-16 units or as ANSI bytes depending on the version, and the
    // reader has to make the same choice, since nothing in the content tells the two apart.
    if (ok && versionHasDataPath()) {
        ok = out.putWide(m_accountId);
    } else if (ok) {
        ok = out.putString(wideToAnsi(m_accountId));
    }
    ok = ok && out.putString(m_tableName) && out.putInt32(static_cast<int32_t>(m_fields.size()));
    for (auto it = m_fields.begin(); ok && it != m_fields.end(); ++it) {
        ok = out.putString(it->name) && out.putString(it->value);
        // Records older than kRecordVersionTyped carry no type, and deserialize expects none
        // there.
        if (ok && m_recordVersion >= kRecordVersionTyped) ok = out.putInt32(static_cast<int32_t>(it->type));
    }
    return ok ? out.used() : kErrSerializeLimit;
}

// Fills the task from content whose version comes from the record's frame. Fields are appended and
// a failure leaves the task half filled, so it is meant for a new task that is dropped on error,
// as getTasks does.
int FTTask::deserialize(const char* bytes, int length, int32_t recordVersion) {
    if (bytes == nullptr) return kErrArgumentNull;
    m_recordVersion = recordVersion;
    if (length <= 0) return kErrInvalidArgument;
    ContentReader in(bytes, length);
    int16_t operation = 0;
    if (!in.getInt16(operation)) return kErrDeserializeLimit;
    m_operation = operation;
    if (versionHasDataPath()) {
        if (!in.getWide(m_accountId)) return kErrDeserializeLimit;
    } else {
        std::string ansi;
        if (!in.getString(ansi)) return kErrDeserializeLimit;
        m_accountId = ansiToWide(ansi);
    }
    int32_t fieldCount = 0;
    if (!in.getString(m_tableName) || !in.getInt32(fieldCount)) return kErrDeserializeLimit;
    // The count is not used to reserve memory. If it is larger than the content can back, the loop
    // fails at the first item that is missing.
    for (int32_t i = 0; i < fieldCount; ++i) {
        FTField field;
        if (!in.getString(field.name) || !in.getString(field.value)) return kErrDeserializeLimit;
        if (recordVersion >= kRecordVersionTyped) {
            int32_t type = 0;
            if (!in.getInt32(type)) return kErrDeserializeLimit;
            // Only the two known types fit the enumeration; anything else is damage.
            if (type != QuarnField::FIELD_TEXT && type != QuarnField::FIELD_HTML) return kErrDeserializeLimit;
            field.type = static_cast<QuarnField::FIELDTYPE>(type);
        }
        m_fields.push_back(std::move(field));
    }
    return in.used();
}

// Must add up to exactly what serialize writes, because writeTasks passes the result as its
// capacity and a smaller one fails with kErrSerializeLimit. For a UTF-16 account "ab", a
// three-letter table and one typed field with a name of 2 and a value of 5 bytes: 2 + 4 + 4, then
// 4 + 3 + 4, then 4 + 2 + 4 + 5 + 4, giving 40.
int FTTask::getSerializeSize() {
    int64_t size = 2 + 4;
    // The ANSI length is known only after converting, so the text is converted here and again in
    // serialize.
    size += versionHasDataPath() ? 2 * static_cast<int64_t>(m_accountId.size())
                                 : static_cast<int64_t>(wideToAnsi(m_accountId).size());
    size += 4 + static_cast<int64_t>(m_tableName.size()) + 4;
    for (const FTField& field : m_fields) {
        size += 4 + static_cast<int64_t>(field.name.size()) + 4 + static_cast<int64_t>(field.value.size());
        if (m_recordVersion >= kRecordVersionTyped) size += 4;
    }
    return clampSize(size);
}

int FTTask::print(int level) {
    printLines(level, nullptr);
    return kOk;
}

// A null dataPath leaves out the path line, which is how print calls it.
void FTTask::printLines(int level, const std::u16string* dataPath) const {
    FT_LOG(level, "==========begin print task================");
    FT_LOG(level, "m_operation = %d && m_recordVersion = %d && m_tableName = %s", m_operation, m_recordVersion,
           m_tableName.c_str());
    FT_LOG(level, "m_accountId = %s", wideToAnsi(m_accountId).c_str());
    for (const FTField& field : m_fields) {
        FT_LOG(level, "fieldName = %s && fieldValue = %s && type = %d", field.name.c_str(), field.value.c_str(),
               static_cast<int>(field.type));
    }
    if (dataPath != nullptr) FT_LOG(level, "m_dataPath = %s", wideToAnsi(*dataPath).c_str());
    FT_LOG(level, "==========end print task================");
}

// Returns null for an unknown operation, which getTasks treats as damage. The cases must match the
// list in isStorable, or writeTasks could log a record that cannot be read back.
std::unique_ptr<FTTask> FTTask::createTask(int16_t operation) {
    switch (operation) {
        case kOpInsert: return std::make_unique<FTInsertTask>();
        case kOpDelete: return std::make_unique<FTDeleteTask>();
        case kOpAddAccount: return std::make_unique<FTAddAccountTask>();
        case kOpRemoveAccount: return std::make_unique<FTRemoveAccountTask>();
        case kOpUpdate: return std::make_unique<FTUpdateTask>();
        case kOpReIndex: return std::make_unique<FTReIndexTask>();
        default: return nullptr;
    }
}

int FTInsertTask::apply(FTTaskNode& node) {
    // The replaced key goes first: in the opposite order, a replaced key equal to the new one
    // would take the fresh row with it.
    if (m_replacesKey) node.processRemove(m_tableName, m_replacedKey);
    node.processInsert(m_tableName, m_fields);
    return kOk;
}

// Tells writeTasks whether the reader would accept such a record, by the same operations as
// createTask and the same version check as getTasks.
bool FTTask::isStorable(int16_t operation, int32_t recordVersion) {
    bool known = operation == kOpInsert || operation == kOpDelete || operation == kOpAddAccount ||
                 operation == kOpRemoveAccount || operation == kOpUpdate || operation == kOpReIndex;
    return known && tasklog::isRecordVersion(recordVersion);
}

// Delete and update need their primary key field; the task log refuses such records
// without fields, and a task built without one is not applied either.
int FTDeleteTask::apply(FTTaskNode& node) {
    if (!m_fields.empty()) node.processRemove(m_tableName, m_fields.front());
    return kOk;
}

int FTUpdateTask::apply(FTTaskNode& node) {
    // On an empty list both front() and stepping past begin() would be undefined.
    if (m_fields.empty()) return kOk;
    // The first field is the key and the rest are the new values: id, title, body gives the key id
    // and the updates title and body. A lone key passes an empty list.
    std::list<FTField> updateFields(std::next(m_fields.begin()), m_fields.end());
    node.processUpdate(m_fields.front(), m_tableName, updateFields);
    return kOk;
}

// The engine gets only the account, not the task, so the table name and fields play no part here.
int FTReIndexTask::process(FTTaskEngine& engine) {
    return engine.processReIndex(m_accountId);
}
