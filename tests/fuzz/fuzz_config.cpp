// The settings and schema readers on an input cut at NUL bytes into quarnix.ini, mail.ini
// and contact.ini. Whatever the schema accepted must answer its own lookups consistently.
#include <sys/stat.h>

#include <filesystem>

#include "config/ft_config.h"
#include "config/ini_file.h"
#include "config/schema.h"
#include "fuzz/fuzz_target.h"
#include "support/test_support.h"

namespace {

// Asks the schema about what the table itself lists, so the two views have to agree. The lookups
// answer 0 for yes, so the primary key test wants a nonzero result: that key must not be
// segmented.
void checkTable(const Schema& schema, const TableSchema& table) {
    for (const auto& field : table.m_fields) {
        fuzz::require(schema.isTableField(table.m_name, field.first) == 0, "a declared field is not a field");
        fuzz::require(schema.getValueNo(table.m_name, field.first) >= 1, "a declared field has no value slot");
    }
    for (const std::string& name : table.m_indexFields)
        fuzz::require(schema.isTableIndex(table.m_name, name) == 0, "an index field is not one");
    for (const std::string& name : table.m_segmentFields)
        fuzz::require(schema.isTableIndex(table.m_name, name) == 0, "a segmented field is not indexed");
    if (!table.m_primaryKey.empty())
        fuzz::require(schema.isTableSegment(table.m_name, table.m_primaryKey) != 0, "the primary key is segmented");
    // The exact code is demanded, so an unknown table may not be reported as some other error.
    fuzz::require(schema.isTableField(table.m_name + "\x01", "x") == -801, "an unknown table is found");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string dir = fuzz::scratchDir() + "/conf";
    // Every input starts from an empty directory, so nothing left by the previous one can
    // influence the result.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    const char* names[] = {"quarnix.ini", "mail.ini", "contact.ini"};
    size_t start = 0;
    for (size_t part = 0; part < 3; ++part) {
        // The first two parts stop at a NUL; the last takes the remainder, NULs included. For the
        // bytes 'a', 0, 'b' the parts are "a", "b" and an empty file.
        size_t end = start;
        while (end < size && (data[end] != 0 || part == 2)) ++end;
        if (start <= size) fuzz::writeBytes(dir + "/" + names[part], data + start, end - start);
        start = end + 1;
        // When the input runs out, end + 1 lies past size; pulling start back gives the remaining
        // parts empty files.
        if (start > size) start = size;
    }

    IniFile ini(testsupport::u16(dir + "/quarnix.ini"));
    if (ini.load()) {
        ini.getString("QUARNIX", "LogPath", "");
        ini.getInt("QUARNIX", "TaskSize", 7);
        ini.getBool("Schema", "Tables", false);
        const int section = ini.findSection("Schema");
        fuzz::require(section < 0 || ini.findKey(section, "Tables") >= -1, "bad key index");
        fuzz::require(ini.setValue("fuzz", "key", "value", true), "a created value is refused");
        // Stored as fuzz/key but read as FUZZ/KEY, so the lookup must also ignore case.
        fuzz::require(ini.getString("FUZZ", "KEY", "") == "value", "a stored value is not found");
    }

    FTConfig config;
    // Refusing the settings is an acceptable outcome; the checks below apply only to accepted
    // ones.
    if (config.init(testsupport::u16(dir + "/quarnix.ini")) != 0) return 0;
    fuzz::require(config.getTaskSize() > 0 && config.getBackendTaskSize() > 0, "a size that stalls the worker");
    Schema schema;
    schema.init(testsupport::u16(dir), config.getTables());
    for (const std::string& name : schema.getTableNames()) {
        TableSchema table;
        fuzz::require(schema.getTable(name, table), "a listed table is missing");
        checkTable(schema, table);
    }
    schema.unInit();
    config.unInit();
    return 0;
}
