// Account tasks: the data path in the record, and the field-count rules of the older
// record versions that carried it as a field.
#include "base/error_codes.h"
#include "os/log.h"
#include "os/text_convert.h"
#include "task/ft_task.h"
#include "task/task_log_format.h"

// Writes the base record, then a 32-bit count of UTF-16 units and the units themselves: a path of
// 3 units adds 4 + 6 = 10 bytes. Versions without a path end after the base part.
int FTDataPathTask::serialize(char* buffer, int capacity) {
    int used = FTTask::serialize(buffer, capacity);
    if (used < 0 || !versionHasDataPath()) return used;
    // Computed in 64 bits, so that a very long path cannot wrap past the capacity check.
    int64_t need = 4 + 2 * static_cast<int64_t>(m_dataPath.size());
    if (used + need > capacity) return kErrSerializeLimit;
    char* out = buffer + used;
    tasklog::putLe32(out, static_cast<int32_t>(m_dataPath.size()));
    out += 4;
    for (char16_t unit : m_dataPath) {
        tasklog::putLe16(out, static_cast<int16_t>(unit));
        out += 2;
    }
    return static_cast<int>(used + need);
}

int FTDataPathTask::deserialize(const char* bytes, int length, int32_t recordVersion) {
    int used = FTTask::deserialize(bytes, length, recordVersion);
    if (used < 0 || !versionHasDataPath()) return used;
    int64_t left = length - used;
    if (left < 4) return kErrDeserializeLimit;
    int32_t units = tasklog::getLe32(bytes + used);
    // The count comes from the record, so it is checked against the bytes left before it sizes the
    // string. With 10 bytes left, 3 units fit and 4 do not.
    if (units < 0 || 2 * static_cast<int64_t>(units) > left - 4) return kErrDeserializeLimit;
    const char* in = bytes + used + 4;
    m_dataPath.resize(static_cast<size_t>(units));
    for (int32_t i = 0; i < units; ++i) {
        uint16_t unit = static_cast<uint16_t>(tasklog::getLe16(in));
        m_dataPath[static_cast<size_t>(i)] = static_cast<char16_t>(unit);
        in += 2;
    }
    return used + 4 + 2 * units;
}

int FTDataPathTask::getSerializeSize() {
    int64_t size = FTTask::getSerializeSize();
    if (versionHasDataPath()) size += 4 + 2 * static_cast<int64_t>(m_dataPath.size());
    // Clamped so that narrowing to int cannot turn a huge size negative.
    return size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
}

int FTDataPathTask::print(int level) {
    printLines(level, &m_dataPath);
    return kOk;
}

std::u16string FTDataPathTask::getDataPath() {
    return m_dataPath;
}

int FTAddAccountTask::process(FTTaskEngine& engine) {
    // Records newer than kRecordVersionTyped hold the path outside the fields; older ones hold it
    // as their single field.
    size_t expected = m_recordVersion > kRecordVersionTyped ? 0 : 1;
    if (m_fields.size() != expected) {
        FT_LOG(kLogError, "add account fields Size = %d && recordVersion = %d", static_cast<int>(m_fields.size()),
               m_recordVersion);
        return kErrDataError;
    }
    return engine.processAddAccount(m_accountId, getDataPath());
}

std::u16string FTAddAccountTask::getDataPath() {
    if (m_recordVersion > kRecordVersionTyped || m_fields.empty()) return m_dataPath;
    return ansiToWide(m_fields.front().value);
}

// The delete flag is a field in both layouts, and the older one adds the path after it, hence 1 or
// 2 fields.
int FTRemoveAccountTask::process(FTTaskEngine& engine) {
    size_t expected = m_recordVersion > kRecordVersionTyped ? 1 : 2;
    if (m_fields.size() != expected) {
        FT_LOG(kLogError, "remove account fields Size = %d && recordVersion = %d",
               static_cast<int>(m_fields.size()), m_recordVersion);
        return kErrDataError;
    }
    return engine.processRemoveAccount(m_accountId, getDataPath(), getDeleteFlag());
}

// In the older layout the path is the second field, in narrow text. With fewer than two fields the
// record's own path is returned.
std::u16string FTRemoveAccountTask::getDataPath() {
    if (m_recordVersion > kRecordVersionTyped || m_fields.size() < 2) return m_dataPath;
    return ansiToWide(std::next(m_fields.begin())->value);
}

// Only an exact "Y" in the first field means delete; a missing field or another value reads as
// false.
bool FTRemoveAccountTask::getDeleteFlag() const {
    return !m_fields.empty() && m_fields.front().value == "Y";
}
