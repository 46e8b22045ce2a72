// Defaults, reading and guarded access of FTConfig.
#include "config/ft_config.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "base/error_codes.h"
#include "config/ini_file.h"
#include "config/name_list.h"
#include "os/log.h"
#include "os/text_convert.h"

namespace {

const char kSettingsSection[] = "QUARNIX";
const char kSchemaSection[] = "Schema";

// Reads one size or count. A value below 1, or one whose byte count would not fit an int
// (only where it is multiplied by 1024), is logged and leaves member as it was.
void readPositive(const IniFile& ini, const char* key, int fileDefault, bool inKiB, const char* message,
                  int& member) {
    // fileDefault is in the unit of the file, so callers with a default in bytes divide it by 1024
    // first.
    const int value = ini.getInt(kSettingsSection, key, fileDefault);
    // The upper bound is tested before the multiplication, because a signed overflow is undefined:
    // 2097152 KiB would be 2147483648 bytes, one more than a 32-bit int holds.
    if (value < 1 || (inKiB && value > FTConfig::kMaxKiBValue)) {
        FT_LOG(kLogWarning, message, value);
        return;
    }
    // With inKiB, a 4 in the file is stored as 4096; otherwise the number is stored unchanged.
    member = inKiB ? value * 1024 : value;
}

// A name (any case), or a number as the key was read before it had names: 0 is off, any
// other number pauses. Anything else is logged and leaves member as it was.
void readThrottle(const IniFile& ini, FTConfig::Throttle& member) {
    // The original spelling is kept in text for the log line; only the copy in value is lowercased
    // for the comparisons.
    const std::string text = ini.getString(kSettingsSection, "Throttle", "idle");
    std::string value = text;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (value == "idle") {
        member = FTConfig::Throttle::kIdle;
    } else if (value == "pause") {
        member = FTConfig::Throttle::kPause;
    } else if (value == "off") {
        // One digit anywhere in the text is enough to reach the next branch, which reads the key
        // again as a number: 2 gives kPause and 0 gives kOff.
        member = FTConfig::Throttle::kOff;
    } else if (value.find_first_of("0123456789") != std::string::npos) {
        member = ini.getInt(kSettingsSection, "Throttle", 0) != 0 ? FTConfig::Throttle::kPause
                                                                   : FTConfig::Throttle::kOff;
    } else {
        FT_LOG(kLogWarning, "FTConfig::init throttle = %s", text.c_str());
    }
}

}  // namespace

int FTConfig::defaultIndexThreads() {
    // hardware_concurrency may return 0 when the count is unknown. Then cores - 1 is -1 and the
    // outer max still gives 1 thread. Otherwise one core is left free, up to the cap: 4 cores give
    // 3 threads if the cap allows it.
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(1, std::min(cores - 1, kDefaultIndexThreadsCap));
}

FTConfig::FTConfig() {
    setDefaults();
}

FTConfig::~FTConfig() = default;

// Takes no lock itself: the constructor runs it before the object can be shared, and unInit calls
// it with m_lock held. A new member needs its default here, or unInit would leave the old value in
// place.
void FTConfig::setDefaults() {
    m_tables.clear();
    m_wait = true;
    m_taskSize = kDefaultTaskSize;
    m_backendTaskSize = kDefaultBackendTaskSize;
    m_backlogTaskSize = kDefaultBacklogTaskSize;
    // This level applies until init succeeds in loading a file, which then sets kRunningLogLevel.
    m_logLevel = kDefaultLogLevel;
    m_logPath.clear();
    m_maxFieldSize = kDefaultMaxFieldSize;
    m_blockSize = kDefaultBlockSize;
    m_maxWriteTaskCount = kDefaultMaxWriteTaskCount;
    m_minMergeSize = kDefaultMinMergeSize;
    m_copyDeltaSize = kDefaultCopyDeltaSize;
    m_diskFreeSize = kDefaultDiskFreeSize;
    m_queueMemorySize = kDefaultQueueMemorySize;
    m_throttle = Throttle::kIdle;
    m_indexThreads = defaultIndexThreads();
    m_logConsole = true;
    m_termLayout = TermLayout::kNgram;
}

// Holds the lock from the load to the return, so no accessor sees half-read settings. Members are
// not reset first: a rejected value leaves what the member held before, which is the default on a
// new object or after unInit.
int FTConfig::init(const std::u16string& path) {
    AutoCriticalSection guard(&m_lock);
    IniFile ini(path);
    // A failed load returns before any member has changed.
    if (!ini.load()) {
        FT_LOG(kLogError, "FTConfig::init read inifile is error");
        return kErrReadSettings;
    }

    readPositive(ini, "TaskSize", kDefaultTaskSize, false, "FTConfig::init taskSize = %d", m_taskSize);
    readPositive(ini, "BackendTaskSize", kDefaultBackendTaskSize, false, "FTConfig::init backendTaskSize = %d",
                 m_backendTaskSize);
    readPositive(ini, "BacklogTaskSize", kDefaultBacklogTaskSize, false, "FTConfig::init backlogTaskSize = %d",
                 m_backlogTaskSize);
    m_wait = ini.getBool(kSettingsSection, "Wait", true);
    readPositive(ini, "MaxFieldSize", kDefaultMaxFieldSize / 1024, true, "FTConfig::init maxFieldSize = %d",
                 m_maxFieldSize);
    readPositive(ini, "BlockSize", kDefaultBlockSize / 1024, true, "FTConfig::init blockSize = %d", m_blockSize);
    readPositive(ini, "MaxWriteTaskCount", kDefaultMaxWriteTaskCount, false,
                 "FTConfig::init maxWriteTaskCount = %d", m_maxWriteTaskCount);
    readPositive(ini, "MinMergeSize", kDefaultMinMergeSize / 1024, true, "FTConfig::init minMergeSize = %d",
                 m_minMergeSize);
    readPositive(ini, "CopyDeltaSize", kDefaultCopyDeltaSize / 1024, true, "FTConfig::init copyDeltaSize = %d",
                 m_copyDeltaSize);
    // Read without the KiB scaling of the sizes around it, so the member holds the number exactly
    // as the file gives it.
    readPositive(ini, "DiskFreeSize", kDefaultDiskFreeSize, false, "FTConfig::init diskFreeSize = %d",
                 m_diskFreeSize);
    readPositive(ini, "QueueMemorySize", kDefaultQueueMemorySize / 1024, true, "FTConfig::init queueMemorySize = %d",
                 m_queueMemorySize);
    readThrottle(ini, m_throttle);
    readPositive(ini, "IndexThreads", defaultIndexThreads(), false, "FTConfig::init indexThreads = %d",
                 m_indexThreads);
    // Too many threads are cut to the maximum without a log line; values below 1 were already
    // refused by readPositive.
    m_indexThreads = std::min(m_indexThreads, kMaxIndexThreads);
    m_logConsole = ini.getBool(kSettingsSection, "LogConsole", true);
    // The default is passed as the layout's own name, so it takes the same path through
    // parseTermLayout as a name from the file.
    const std::string layout = ini.getString(kSettingsSection, "TermLayout", termLayoutName(TermLayout::kNgram));
    if (!parseTermLayout(layout, m_termLayout)) {
        FT_LOG(kLogWarning, "FTConfig::init termLayout = %s is unknown, kept %s", layout.c_str(),
               termLayoutName(m_termLayout));
    }

    // The file has no key for the level: a running engine always writes progress lines.
    m_logLevel = kRunningLogLevel;

    const std::string logPath = ini.getString(kSettingsSection, "LogPath", "");
    // An empty path keeps the one set before, for example through setLogPath.
    if (!logPath.empty()) {
        m_logPath = logPath;
    }

    // The names are converted from the ANSI code page through UTF-16 to UTF-8, the encoding that
    // schemaFilePath expects for a table name.
    const std::string tables = wideToUtf8(ansiToWide(ini.getString(kSchemaSection, "Tables", "")));
    if (!tables.empty()) {
        m_tables = splitNameList(tables);
    }
    // Tests the member, not the text just read, so tables set earlier through setTables are enough
    // when the key is empty. On failure the settings read above stay in place; unInit puts the
    // defaults back.
    if (m_tables.empty()) {
        FT_LOG(kLogError, "FTConfig::init m_tables is zero and tables = %s", tables.c_str());
        return kErrNoValidTable;
    }
    return 0;
}

// Also empties the table list and the log path, so another init starts from the same state as a
// new object.
int FTConfig::unInit() {
    AutoCriticalSection guard(&m_lock);
    setDefaults();
    return 0;
}

// Each accessor locks for its own call only, so two calls in a row may see settings from before
// and after a change. The setters store any value: the range checks of readPositive apply only to
// the file.
#define FT_CONFIG_ACCESSORS(Type, Name, member)      \
    Type FTConfig::get##Name() const {               \
        AutoCriticalSection guard(&m_lock);          \
        return member;                               \
    }                                                \
    void FTConfig::set##Name(Type value) {           \
        AutoCriticalSection guard(&m_lock);          \
        member = value;                              \
    }

FT_CONFIG_ACCESSORS(bool, Wait, m_wait)
FT_CONFIG_ACCESSORS(int, TaskSize, m_taskSize)
FT_CONFIG_ACCESSORS(int, BackendTaskSize, m_backendTaskSize)
FT_CONFIG_ACCESSORS(int, BacklogTaskSize, m_backlogTaskSize)
FT_CONFIG_ACCESSORS(int, LogLevel, m_logLevel)
FT_CONFIG_ACCESSORS(int, MaxFieldSize, m_maxFieldSize)
FT_CONFIG_ACCESSORS(int, QueueMemorySize, m_queueMemorySize)
FT_CONFIG_ACCESSORS(int, BlockSize, m_blockSize)
FT_CONFIG_ACCESSORS(int, MaxWriteTaskCount, m_maxWriteTaskCount)
FT_CONFIG_ACCESSORS(int, MinMergeSize, m_minMergeSize)
FT_CONFIG_ACCESSORS(int, CopyDeltaSize, m_copyDeltaSize)
FT_CONFIG_ACCESSORS(int, DiskFreeSize, m_diskFreeSize)
FT_CONFIG_ACCESSORS(FTConfig::Throttle, Throttle, m_throttle)
FT_CONFIG_ACCESSORS(int, IndexThreads, m_indexThreads)
FT_CONFIG_ACCESSORS(bool, LogConsole, m_logConsole)
FT_CONFIG_ACCESSORS(TermLayout, TermLayout, m_termLayout)

#undef FT_CONFIG_ACCESSORS

std::list<std::string> FTConfig::getTables() const {
    // The copy is made while the lock is held, so the caller can walk its list while another
    // thread replaces the member.
    AutoCriticalSection guard(&m_lock);
    return m_tables;
}

void FTConfig::setTables(const std::list<std::string>& tables) {
    AutoCriticalSection guard(&m_lock);
    m_tables = tables;
}

std::string FTConfig::getLogPath() const {
    // Returned by value for the same reason as the tables: a reference would be read after the
    // lock is released.
    AutoCriticalSection guard(&m_lock);
    return m_logPath;
}

void FTConfig::setLogPath(const std::string& logPath) {
    AutoCriticalSection guard(&m_lock);
    m_logPath = logPath;
}
