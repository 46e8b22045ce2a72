// Reading and validation of the schema files, and the role lookups.
#include "config/schema.h"

#include "base/error_codes.h"
#include "config/config_paths.h"
#include "config/ini_file.h"
#include "config/name_list.h"
#include "os/log.h"
#include "os/text_convert.h"

namespace {

// Turns the schema files into a map of tables and answers which roles a field holds. init parses
// each file into a local table through readTable and stores it only when the checks have passed;
// unInit empties the map. The role questions go through fieldRoles, which copies the answer into a
// plain struct under the lock, and FieldRoles::code turns that into 0 or an error code. findTable
// takes no lock itself, so its callers hold it for as long as they use the pointer.
const char kTableSection[] = "Table";

// Schema values other than Name are text of the system code page, held as UTF-8.
std::string readText(const IniFile& ini, const char* key) {
    return wideToUtf8(ansiToWide(ini.getString(kTableSection, key, "")));
}

// Terms are the table, "_", the field name and the value, so a name that begins another
// would let one field's terms pass for the other's. In sorted order a name that is a
// prefix of any later name is a prefix of its direct successor, so neighbours suffice.
bool hasPrefixPair(const std::set<std::string>& names) {
    const std::string* previous = nullptr;
    for (const std::string& name : names) {
        // With title before titleEn the first five characters match and the pair is found. The set
        // holds distinct names, so a field listed under several roles is not compared with itself.
        if (previous != nullptr && name.compare(0, previous->size(), *previous) == 0) {
            return true;
        }
        previous = &name;
    }
    return false;
}

}  // namespace

Schema::Schema() = default;

Schema::~Schema() = default;

int Schema::init(const std::u16string& confFolder, const std::list<std::string>& tableNames) {
    AutoCriticalSection guard(&m_lock);
    int tableNumber = 0;
    for (const std::string& tableName : tableNames) {
        TableSchema table;
        // The listed name only locates the file; the table is stored and looked up under the Name
        // inside it.
        const int code = readTable(schemaFilePath(confFolder, tableName), tableNumber, table);
        if (code != 0) {
            return code;
        }
        // The first definition of a name wins; a later file with the same Name is dropped.
        m_tables.emplace(table.m_name, std::move(table));
        // Dropped duplicates count too: if the second of three files repeats the first one's Name,
        // the third table still gets number 2.
        ++tableNumber;
    }
    return 0;
}

int Schema::readTable(const std::u16string& path, int tableNumber, TableSchema& table) {
    IniFile ini(path);
    if (!ini.load()) {
        FT_LOG(kLogError, "==> Schema read inifile is error, path = %s", wideToAnsi(path).c_str());
        return kErrReadTableDefinition;
    }
    table.m_tableNumber = tableNumber;
    // Gathers the names of every role, because an index or sort name that Field does not mention
    // can also clash by prefix.
    std::set<std::string> allNames;

    table.m_name = ini.getString(kTableSection, "Name", "");
    if (table.m_name.empty()) {
        FT_LOG(kLogWarning, "Schema::init Table Name is empty");
        return kErrTableNoName;
    }

    // The list title,body,title,date gives title 1, body 2 and date 3. The numbers enter the value
    // slots, so inserting or reordering names shifts the slots of existing fields, while appending
    // new ones at the end keeps them.
    for (const std::string& field : splitNameList(readText(ini, "Field"))) {
        allNames.insert(field);
        // A repeated name keeps the number of its first appearance.
        table.m_fields.emplace(field, static_cast<int>(table.m_fields.size()) + 1);
    }
    if (table.m_fields.empty()) {
        FT_LOG(kLogWarning, "Schema::init field is empty");
        return kErrTableNoField;
    }

    table.m_primaryKey = readText(ini, "PrimaryKey");
    // An empty name is a prefix of every other name, so inserting it would make hasPrefixPair
    // reject the table with the wrong code.
    if (!table.m_primaryKey.empty()) {
        allNames.insert(table.m_primaryKey);
    }

    for (const std::string& field : splitNameList(readText(ini, "Index"))) {
        allNames.insert(field);
        table.m_indexFields.insert(field);
    }
    // Kept as a list beside the set so that the check below reports the first offending field in
    // file order.
    const std::list<std::string> segmentList = splitNameList(readText(ini, "Segment"));
    for (const std::string& field : segmentList) {
        allNames.insert(field);
        table.m_segmentFields.insert(field);
    }

    table.m_returnField = readText(ini, "Return");
    if (table.m_returnField.empty()) {
        FT_LOG(kLogWarning, "Schema::init return data is empty");
        return kErrTableNoReturn;
    }
    allNames.insert(table.m_returnField);

    for (const std::string& field : splitNameList(readText(ini, "Sort"))) {
        allNames.insert(field);
        table.m_sortFields.insert(field);
    }
    for (const std::string& field : splitNameList(readText(ini, "Range"))) {
        allNames.insert(field);
        table.m_rangeFields.insert(field);
    }

    if (hasPrefixPair(allNames)) {
        return kErrSimilarField;
    }
    if (table.m_segmentFields.count(table.m_primaryKey) != 0) {
        FT_LOG(kLogError, "primaryKey = %s is segment field", table.m_primaryKey.c_str());
        return kErrPrimaryKeySegmented;
    }
    for (const std::string& field : segmentList) {
        if (table.m_indexFields.count(field) == 0) {
            FT_LOG(kLogError, "Schema::init segment(%s) is not index filed", field.c_str());
            return kErrSegmentedNotIndexed;
        }
    }
    // Removes and updates find their record by the key: without one they could never apply.
    if (table.m_fields.count(table.m_primaryKey) == 0) {
        // An empty key ends up here as well, because splitNameList yields no empty field names.
        FT_LOG(kLogError, "Schema::init PrimaryKey = '%s' names no field of table %s", table.m_primaryKey.c_str(),
               table.m_name.c_str());
        return kErrNoSuchPrimaryKey;
    }
    return 0;
}

int Schema::unInit() {
    AutoCriticalSection guard(&m_lock);
    m_tables.clear();
    return 0;
}

const TableSchema* Schema::findTable(const std::string& tableName) const {
    const auto found = m_tables.find(tableName);
    return found == m_tables.end() ? nullptr : &found->second;
}

bool FieldRoles::has(Role role) const {
    switch (role) {
        case kField: return declared;
        case kIndex: return indexed;
        case kSegment: return segmented;
        case kSort: return sorted;
        case kRange: return ranged;
        case kReturn: return returned;
        case kPrimaryKey: return primaryKey;
    }
    return false;
}

int FieldRoles::code(Role role) const {
    // Indexed by Role, so the order must follow the enum: kSort is 3 and picks
    // kErrNoSuchSortField. A new role needs its entry at the same position.
    static constexpr int kMissing[] = {kErrNoSuchField,   kErrNoSuchIndexField,  kErrNoSuchSegmentedField,
                                       kErrNoSuchSortField, kErrNoSuchRangeField, kErrNoSuchReturnField,
                                       kErrNoSuchPrimaryKey};
    // Tested first, since an unknown table leaves every role flag false and would otherwise be
    // reported as a missing role.
    if (!tableKnown) return kErrNoSuchTable;
    return has(role) ? 0 : kMissing[role];
}

FieldRoles Schema::fieldRoles(const std::string& tableName, const std::string& fieldName) const {
    AutoCriticalSection guard(&m_lock);
    FieldRoles roles;
    const TableSchema* table = findTable(tableName);
    if (table == nullptr) return roles;
    roles.tableKnown = true;
    const auto found = table->m_fields.find(fieldName);
    roles.declared = found != table->m_fields.end();
    // Field 3 of table 2 gets 2 * 1024 + 3 = 2051. Numbers start at 1, so slot 0 is left to mean
    // an undeclared name.
    if (roles.declared) roles.valueNo = table->m_tableNumber * TableSchema::kValueNoStride + found->second;
    // The remaining roles do not depend on declared: a name listed in Index but not in Field has
    // indexed true while valueNo stays 0.
    roles.indexed = table->m_indexFields.count(fieldName) != 0;
    roles.segmented = table->m_segmentFields.count(fieldName) != 0;
    roles.sorted = table->m_sortFields.count(fieldName) != 0;
    roles.ranged = table->m_rangeFields.count(fieldName) != 0;
    roles.returned = table->m_returnField == fieldName;
    // A table without a primary key has none: the empty name must not pass for it.
    roles.primaryKey = !table->m_primaryKey.empty() && table->m_primaryKey == fieldName;
    return roles;
}

// This and the similar calls below each take the lock anew, so the answers of several may straddle
// an unInit; a single fieldRoles call gives a consistent set.
int Schema::isTableField(const std::string& tableName, const std::string& fieldName) const {
    return fieldRoles(tableName, fieldName).code(FieldRoles::kField);
}

int Schema::isTableIndex(const std::string& tableName, const std::string& fieldName) const {
    return fieldRoles(tableName, fieldName).code(FieldRoles::kIndex);
}

int Schema::isTableSegment(const std::string& tableName, const std::string& fieldName) const {
    return fieldRoles(tableName, fieldName).code(FieldRoles::kSegment);
}

int Schema::isTableSort(const std::string& tableName, const std::string& fieldName) const {
    return fieldRoles(tableName, fieldName).code(FieldRoles::kSort);
}

int Schema::isTableRange(const std::string& tableName, const std::string& fieldName) const {
    return fieldRoles(tableName, fieldName).code(FieldRoles::kRange);
}

int Schema::isTableReturn(const std::string& tableName, const std::string& fieldName) const {
    return fieldRoles(tableName, fieldName).code(FieldRoles::kReturn);
}

int Schema::isTablePrimaryKey(const std::string& tableName, const std::string& fieldName) const {
    return fieldRoles(tableName, fieldName).code(FieldRoles::kPrimaryKey);
}

int Schema::getValueNo(const std::string& tableName, const std::string& fieldName) const {
    const FieldRoles roles = fieldRoles(tableName, fieldName);
    int code = roles.code(FieldRoles::kField);
    // Error codes are negative and slots start at 1, so the sign tells the caller which one it
    // got.
    return code != 0 ? code : roles.valueNo;
}

bool Schema::getTable(const std::string& tableName, TableSchema& table) const {
    AutoCriticalSection guard(&m_lock);
    const TableSchema* found = findTable(tableName);
    if (found == nullptr) {
        return false;
    }
    // The copy stays valid after unInit, which a pointer into the map would not.
    table = *found;
    return true;
}

std::list<std::string> Schema::getTableNames() const {
    AutoCriticalSection guard(&m_lock);
    std::list<std::string> names;
    // The map is sorted by name, so a position in this list says nothing about the table's
    // m_tableNumber.
    for (const auto& entry : m_tables) {
        names.push_back(entry.first);
    }
    return names;
}
