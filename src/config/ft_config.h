// The engine's tunable settings, read once from the settings file at start-up.
#ifndef QUARNIX_CONFIG_FT_CONFIG_H
#define QUARNIX_CONFIG_FT_CONFIG_H

#include <list>
#include <string>

#include "config/term_layout.h"
#include "os/critical_section.h"

// Settings shared by the callers' threads and the worker. Every getter and setter holds
// the object's lock for its duration, init and unInit for their whole run, so no reader
// sees a half-written member. Sizes are kept in bytes except m_diskFreeSize (KiB).
class FTConfig {
public:
    // How the background worker keeps out of the host's way (key Throttle).
    enum class Throttle {
        kOff,    // "off" or 0: no pauses, normal priority (bulk imports, tests)
        kPause,  // "pause" or 1: fixed pauses after file calls, per task and after each pass
        kIdle,   // "idle", the default: no pauses, the worker at idle CPU and I/O priority
    };

    static constexpr int kDefaultTaskSize = 50000;
    static constexpr int kDefaultBackendTaskSize = 300;
    static constexpr int kDefaultBacklogTaskSize = 1200;
    static constexpr int kDefaultLogLevel = 8;
    static constexpr int kRunningLogLevel = 5;
    static constexpr int kDefaultMaxFieldSize = 1000 * 1024;
    static constexpr int kDefaultBlockSize = 32 * 1024;
    static constexpr int kDefaultMaxWriteTaskCount = 1000;
    static constexpr int kDefaultMinMergeSize = 5120 * 1024;
    static constexpr int kDefaultCopyDeltaSize = 5120 * 1024;
    static constexpr int kDefaultDiskFreeSize = 10240;
    static constexpr int kDefaultQueueMemorySize = 8192 * 1024;
    // Threads that build a batch's documents, the worker included: 1 builds them all on
    // the worker. The default is the cores less one, between 1 and kDefaultIndexThreadsCap;
    // a larger value read from the file is cut to kMaxIndexThreads.
    static constexpr int kDefaultIndexThreadsCap = 4;
    static constexpr int kMaxIndexThreads = 16;
    static int defaultIndexThreads();
    // Largest KiB value whose byte count still fits a 32-bit int.
    static constexpr int kMaxKiBValue = 2097151;

    FTConfig();
    ~FTConfig();
    FTConfig(const FTConfig&) = delete;
    FTConfig& operator=(const FTConfig&) = delete;

    // Reads the settings file at path. Returns 0, kErrReadSettings (-101) when the file
    // cannot be loaded (nothing changes), or kErrNoValidTable (-102) when no table is named.
    // Keys that are absent take their defaults; values that are refused keep the member's
    // previous value.
    int init(const std::u16string& path);
    // Every member back to its default, the table list cleared. Returns 0.
    int unInit();

    std::list<std::string> getTables() const;
    void setTables(const std::list<std::string>& tables);
    bool getWait() const;
    void setWait(bool wait);
    int getTaskSize() const;
    void setTaskSize(int taskSize);
    int getBackendTaskSize() const;
    void setBackendTaskSize(int backendTaskSize);
    // The largest batch the worker takes while more than two BackendTaskSize batches wait
    // (a bulk import), so that each commit's merge serves more documents; no larger than
    // BackendTaskSize: off.
    int getBacklogTaskSize() const;
    void setBacklogTaskSize(int backlogTaskSize);
    int getLogLevel() const;
    void setLogLevel(int logLevel);
    // UTF-8 here (the system code page), as read from the file.
    std::string getLogPath() const;
    void setLogPath(const std::string& logPath);
    int getMaxFieldSize() const;
    void setMaxFieldSize(int maxFieldSize);
    int getBlockSize() const;
    void setBlockSize(int blockSize);
    int getMaxWriteTaskCount() const;
    void setMaxWriteTaskCount(int maxWriteTaskCount);
    int getMinMergeSize() const;
    void setMinMergeSize(int minMergeSize);
    int getCopyDeltaSize() const;
    void setCopyDeltaSize(int copyDeltaSize);
    int getDiskFreeSize() const;
    void setDiskFreeSize(int diskFreeSize);
    // Bytes of task records that the queue holds in memory; later writes wait in the task
    // log alone until the worker reads them back.
    int getQueueMemorySize() const;
    void setQueueMemorySize(int queueMemorySize);
    Throttle getThrottle() const;
    void setThrottle(Throttle throttle);
    int getIndexThreads() const;
    void setIndexThreads(int indexThreads);
    // Whether log lines are echoed to standard output.
    bool getLogConsole() const;
    void setLogConsole(bool logConsole);
    // The layout that new index databases are built with; an existing one keeps its own.
    TermLayout getTermLayout() const;
    void setTermLayout(TermLayout termLayout);

private:
    // Requires m_lock held.
    void setDefaults();

    std::list<std::string> m_tables;  // guarded by m_lock, like every member below
    bool m_wait;
    int m_taskSize;
    int m_backendTaskSize;
    int m_backlogTaskSize;
    int m_logLevel;
    std::string m_logPath;
    int m_maxFieldSize;
    int m_blockSize;
    int m_maxWriteTaskCount;
    int m_minMergeSize;
    int m_copyDeltaSize;
    int m_diskFreeSize;
    int m_queueMemorySize;
    Throttle m_throttle;
    int m_indexThreads;
    bool m_logConsole;
    TermLayout m_termLayout;
    mutable CriticalSection m_lock;
};

#endif
