// FTIndex as a reader of a data path that another engine owns: settings and schema are
// read, the owner's indexes are searched, and nothing is written or locked.
#include "account/account_db_node.h"
#include "base/error_codes.h"
#include "config/config_paths.h"
#include "engine/ft_index.h"
#include "os/log.h"
#include "os/text_convert.h"

int FTIndex::initReader(const std::u16string& dataPath) {
    if (m_started || m_thread.joinable()) return kErrDataFileReInit;
    m_rootPath = trimDataPath(dataPath);
    int ret = readSettings(dataPath);
    if (ret == kOk) ret = startPlatform();
    if (ret == kOk) {
        // The log file is the owner's: a reader logs to the console at most.
        LogStart(m_ftConfig.getLogLevel(), m_ftConfig.getLogConsole(), nullptr, 0);
        m_logStarted = true;
        ret = initSchema(confFolderPath(dataPath));
    }
    if (ret != kOk) return rollBackInit(ret);
    {
        MapReadHold hold(m_mapLock, "Xapian::FTIndex::initReader");
        for (auto& entry : m_accountDbMap) entry.second->initForeign(&m_schema);
    }
    m_readOnly = true;
    // No worker will ever admit a write, so writers must not wait for one.
    m_stopped = true;
    m_started = true;
    FT_LOG(kLogProgress, "FTIndex::initReader dataPath = %s", wideToAnsi(dataPath).c_str());
    return kOk;
}

int FTIndex::registerForeignAccount(const std::u16string& accountId, const std::u16string& dataPath) {
    MapWriteHold hold(m_mapLock, "Xapian::FTIndex::registerForeignAccount");
    if (m_accountDbMap.count(accountId) != 0) return kErrAccountExists;
    auto node = std::make_unique<AccountDbNode>(accountId, dataPath);
    node->initForeign(&m_schema);
    m_accountDbMap[accountId] = std::move(node);
    return kOk;
}
