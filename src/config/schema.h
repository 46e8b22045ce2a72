// The tables the host may write and search, with the roles and value slots of their fields.
#ifndef QUARNIX_CONFIG_SCHEMA_H
#define QUARNIX_CONFIG_SCHEMA_H

#include <list>
#include <map>
#include <set>
#include <string>

#include "os/critical_section.h"

// One table as its schema file declares it. The role sets are independent of the field
// map: a name may hold a role without being a declared field.
class TableSchema {
public:
    // Field numbers are part of the stored index format: a field's value slot is
    // tableNumber * kValueNoStride + its number.
    static constexpr int kValueNoStride = 1024;

    std::string m_name;
    std::map<std::string, int> m_fields;  // name -> number from 1, in order of first appearance
    std::set<std::string> m_indexFields;
    std::set<std::string> m_segmentFields;
    std::set<std::string> m_sortFields;
    std::set<std::string> m_rangeFields;
    std::string m_returnField;
    std::string m_primaryKey;  // may be empty
    int m_tableNumber = 0;     // position in the settings' table list, from 0
};

// What one field of one table is for, read in one lookup.
struct FieldRoles {
    enum Role { kField, kIndex, kSegment, kSort, kRange, kReturn, kPrimaryKey };

    bool tableKnown = false;
    bool declared = false;
    bool indexed = false;
    bool segmented = false;
    bool sorted = false;
    bool ranged = false;
    bool returned = false;
    bool primaryKey = false;
    int valueNo = 0;  // the value slot of a declared field, else 0

    bool has(Role role) const;
    // As the isTable... calls answer: 0 with the role, -801 for an unknown table, else the
    // role's code (-551 to -557).
    int code(Role role) const;
};

// The schema of every table, read once at start-up and then consulted by every write and
// search on any thread. init and unInit hold the lock throughout; each lookup holds it for
// the map access only. All names are UTF-8 and compare as exact byte strings.
class Schema {
public:
    Schema();
    ~Schema();
    Schema(const Schema&) = delete;
    Schema& operator=(const Schema&) = delete;

    // Reads <confFolder>/<table>.ini for each name, numbering the tables by list position.
    // Returns 0 or the first failure: -121 file not loadable, -122 no Name, -123 no Field,
    // -124 no Return, -127 one name a prefix of another, -125 primary key segmented, -126
    // segment field not indexed. Tables read before a failure stay; a second table with an
    // existing Name is ignored. Existing tables are kept.
    int init(const std::u16string& confFolder, const std::list<std::string>& tableNames);
    // Removes all tables. Returns 0.
    int unInit();

    // Every role of the field, under one hold of the lock.
    FieldRoles fieldRoles(const std::string& tableName, const std::string& fieldName) const;

    // Each answers 0 when the field has the role, -801 when the table is unknown, else the
    // role's code.
    int isTableField(const std::string& tableName, const std::string& fieldName) const;      // -551
    int isTableIndex(const std::string& tableName, const std::string& fieldName) const;      // -552
    int isTableSegment(const std::string& tableName, const std::string& fieldName) const;    // -553
    int isTableSort(const std::string& tableName, const std::string& fieldName) const;       // -554
    int isTableRange(const std::string& tableName, const std::string& fieldName) const;      // -555
    int isTableReturn(const std::string& tableName, const std::string& fieldName) const;     // -556
    int isTablePrimaryKey(const std::string& tableName, const std::string& fieldName) const; // -557
    // The field's value slot (at least 1), -801, or -551 for an undeclared field.
    int getValueNo(const std::string& tableName, const std::string& fieldName) const;

    // A copy of one table's schema; false when the table is unknown.
    bool getTable(const std::string& tableName, TableSchema& table) const;
    // Names of all tables, in ascending byte order.
    std::list<std::string> getTableNames() const;

private:
    // Requires m_lock held. Fills table from one schema file; returns 0 or its code.
    int readTable(const std::u16string& path, int tableNumber, TableSchema& table);
    // Requires m_lock held; null when the table is unknown.
    const TableSchema* findTable(const std::string& tableName) const;

    std::map<std::string, TableSchema> m_tables;  // guarded by m_lock
    mutable CriticalSection m_lock;
};

#endif
