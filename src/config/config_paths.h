// Where the settings and the schema files lie below a data path.
#ifndef QUARNIX_CONFIG_CONFIG_PATHS_H
#define QUARNIX_CONFIG_CONFIG_PATHS_H

#include <string>

// The data path without one trailing "/" or "\".
std::u16string trimDataPath(const std::u16string& dataPath);
// <data path>/conf
std::u16string confFolderPath(const std::u16string& dataPath);
// <data path>/conf/quarnix.ini
std::u16string settingsFilePath(const std::u16string& dataPath);
// <conf folder>/<table>.ini; the table name is UTF-8.
std::u16string schemaFilePath(const std::u16string& confFolder, const std::string& tableName);

#endif
