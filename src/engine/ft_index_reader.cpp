// FTIndex as a reader of a data path that another engine owns: settings and schema are
// read, the owner's indexes are searched, and nothing is written or locked.
#include "base/error_codes.h"
#include "config/config_paths.h"
#include "engine/ft_index.h"
#include "engine/host_call.h"
#include "os/log.h"
#include "os/text_convert.h"

int FTIndex::initReader(const std::u16string& dataPath) {
    // Its policy never throttles: a reader's searches run on the host's thread and must
    // not pause after each file call.
    HostCallScope call(m_io);
    m_hooks->runStartHook();
    if (m_state.started || m_worker.joinable()) return kErrDataFileReInit;
    m_io.setStopping(false);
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
    m_registry.initForeignNodes();
    m_io.setThrottle(false);
    m_state.readOnly = true;
    // No worker will ever admit a write, so writers must not wait for one.
    m_state.stopped = true;
    m_state.started = true;
    FT_LOG(kLogProgress, "FTIndex::initReader dataPath = %s", wideToAnsi(dataPath).c_str());
    return kOk;
}
