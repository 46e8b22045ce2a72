// Writes in the task log for a table that the settings no longer declare: they cannot be
// applied, yet dropping them would lose acknowledged writes of a table that may come back
// (a settings file edited by mistake, say). At start-up they are copied into a task log of
// their own, DATA/held/record.dat, and the main log's copies are skipped by the worker; at
// a start whose settings declare the table again they go back to the end of the main log's
// queue. A table's writes keep their order: admission takes none for it meanwhile.
#ifndef QUARNIX_ENGINE_HELD_WRITES_H
#define QUARNIX_ENGINE_HELD_WRITES_H

#include <set>
#include <string>

#include "config/schema.h"
#include "task/ft_data_file.h"
#include "task/ft_task.h"

// What one start found: writes given back to the main log and writes held (in total,
// with the tables they belong to).
struct HeldWritesReport {
    int released = 0;
    int held = 0;
    std::set<std::string> tables;
};

// DATA/held/record.dat.
std::u16string heldWritesLogPath(const std::u16string& rootPath);

// Whether task is a record write whose table schema does not declare.
bool isUndeclaredWrite(const FTTask& task, const Schema& schema);

// On the open main log of rootPath, before the worker reads it: hands back the held writes
// whose table is declared again, then holds every write of the main log for an undeclared
// table (one copy each however often it is held). 0 or the task log's code.
int keepUndeclaredWrites(FTDataFile& mainLog, const Schema& schema, const std::u16string& rootPath,
                         HeldWritesReport& report);

#endif
