// Paths of the settings and schema files.
#include "config/config_paths.h"

#include "os/path.h"
#include "os/text_convert.h"

std::u16string trimDataPath(const std::u16string& dataPath) {
    if (!dataPath.empty() && (dataPath.back() == u'/' || dataPath.back() == u'\\')) {
        return dataPath.substr(0, dataPath.size() - 1);
    }
    return dataPath;
}

std::u16string confFolderPath(const std::u16string& dataPath) {
    // Exactly one trailing separator is trimmed, of either kind, as for every data path.
    return trimDataPath(dataPath) + u"/conf";
}

std::u16string settingsFilePath(const std::u16string& dataPath) {
    return joinPath(confFolderPath(dataPath), u"quarnix.ini");
}

std::u16string schemaFilePath(const std::u16string& confFolder, const std::string& tableName) {
    return joinPath(confFolder, utf8ToWide(tableName) + u".ini");
}
