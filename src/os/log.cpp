#include "os/log.h"

#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "os/clock.h"
#include "os/mem_pool.h"
#include "os/spin_lock.h"
#include "os/text_convert.h"

using NOsAbstract::OSSpinGuard;
using NOsAbstract::OSSpinLock;

namespace {

constexpr int kOutConsole = 1;
constexpr int kOutFile = 2;

constexpr int kLevelCount = 9;
constexpr int kModuleCount = 91;

const char* const kLevelTexts[kLevelCount] = {
    "调试信息1, ", "调试信息2, ", "调试信息3, ", "调试信息4, ", "调试信息5, ",
    "一般日志, ",  "提醒, ",      "警告, ",      "出错, ",
};

// Only two modules of the family's table occur in this system; the others have no text.
const char* moduleText(int module) {
    switch (module) {
    case kLogModuleLog:
        return "日志管理(UTILS/LOG)";
    case kLogModuleEngine:
        return "客户端搜索";
    default:
        return "";
    }
}

const char* const kOpenFailedFormat = "打开日志文件'%s'失败！";

// LogInit and LogClose change these while no other thread logs; the atomics keep the
// reads of logging threads well defined.
std::atomic<bool> g_initialised{false};
std::atomic<int> g_minimumLevel{5};
std::atomic<int> g_outputs{kOutConsole};
std::atomic<int> g_maxFileSize{kLogDefaultMaxFileSize};
std::string g_path;                     // UTF-8; fixed while the log is initialised
std::atomic<FILE*> g_file{nullptr};     // replaced only under g_outputLock

// Lock order: g_truncationLock before g_outputLock.
OSSpinLock g_outputLock;      // one line is composed and written whole
OSSpinLock g_truncationLock;  // only one thread empties the file

std::atomic<unsigned long> g_sizeQueries{0};

std::mutex g_startMutex;
int g_startCount = 0;  // guarded by g_startMutex

bool querySize(long long* size) {
    g_sizeQueries.fetch_add(1, std::memory_order_relaxed);
    struct stat st;
    if (stat(g_path.c_str(), &st) != 0) return false;
    *size = static_cast<long long>(st.st_size);
    return true;
}

// Requires g_outputLock held whenever the file is written.
void writeRawV(const char* format, va_list args) {
    int outputs = g_outputs.load(std::memory_order_relaxed);
    if (outputs & kOutConsole) {
        va_list copy;
        va_copy(copy, args);
        std::vfprintf(stdout, format, copy);
        va_end(copy);
    }
    FILE* file = g_file.load(std::memory_order_relaxed);
    if ((outputs & kOutFile) && file) {
        va_list copy;
        va_copy(copy, args);
        std::vfprintf(file, format, copy);
        va_end(copy);
    }
}

void writeRaw(const char* format, ...) __attribute__((format(printf, 1, 2)));
void writeRaw(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeRawV(format, args);
    va_end(args);
}

void formatTimestamp(char (&buffer)[128]) {
    time_t seconds = static_cast<time_t>(NOsAbstract::OSGetTimeMs() / 1000);
    struct tm local;
    if (!localtime_r(&seconds, &local) || strftime(buffer, sizeof buffer, "%y/%m/%d-%H:%M:%S", &local) == 0) {
        buffer[0] = '\0';
    }
}

// Closes the file and opens its path again: emptied ("w") when it reached its limit,
// appended to ("a", which recreates it) when its size could not be read, so that a
// deleted log file comes back and an unreadable size never discards lines.
void reopenFile(const char* mode) {
    bool failed = false;
    {
        OSSpinGuard guard(g_outputLock);
        FILE* old = g_file.exchange(nullptr);
        if (old) std::fclose(old);
        FILE* file = std::fopen(g_path.c_str(), mode);
        if (file) {
            g_file.store(file);
            g_outputs.fetch_or(kOutFile);
        } else {
            g_outputs.fetch_and(~kOutFile);
            failed = true;
        }
    }
    if (failed && (g_outputs.load() & kOutConsole)) {
        // Reported on the console only, without the log's locks.
        char stamp[128];
        formatTimestamp(stamp);
        std::fprintf(stdout, "%s %s%s模块: ", stamp, kLevelTexts[kLogWarning], moduleText(kLogModuleLog));
        std::fprintf(stdout, kOpenFailedFormat, g_path.c_str());
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
}

void checkFileSize() {
    if (!g_file.load()) return;
    long long size = 0;
    int limit = g_maxFileSize.load(std::memory_order_relaxed);
    bool known = querySize(&size);
    if (known && size < limit) return;
    OSSpinGuard guard(g_truncationLock);
    // Another thread may have emptied or recreated the file while this one waited.
    known = querySize(&size);
    if (known && size < limit) return;
    reopenFile(known ? "we" : "ae");
}

}  // namespace

int LogInit(int minimumLevel, bool console, const std::u16string* filePath) {
    NOsAbstract::OSSpinInit(&g_outputLock);
    NOsAbstract::OSSpinInit(&g_truncationLock);
    // A second LogInit without LogClose must not leak the first file.
    if (FILE* old = g_file.exchange(nullptr)) std::fclose(old);
    g_minimumLevel.store(minimumLevel);
    int outputs = console ? kOutConsole : 0;
    bool openFailed = false;
    if (filePath) {
        g_path = wideToUtf8(*filePath);
        FILE* file = std::fopen(g_path.c_str(), "ae");
        if (file) {
            g_file.store(file);
            outputs |= kOutFile;
        } else {
            openFailed = true;
        }
    } else {
        g_path.clear();
    }
    g_outputs.store(outputs);
    g_initialised.store(true);
    if (openFailed) LogMessage(kLogModuleLog, kLogWarning, kOpenFailedFormat, g_path.c_str());
    const char* text;
    switch (outputs) {
    case 0:
        text = "初始化成功，但不输出日志信息";
        break;
    case kOutConsole:
        text = "初始化成功，仅在屏幕上显示日志信息";
        break;
    case kOutFile:
        text = "初始化成功，输出日志信息到文件，但不在屏幕上显示日志信息";
        break;
    default:
        text = "初始化成功，输出日志信息到文件，同时在屏幕上显示日志信息";
        break;
    }
    LogMessage(kLogModuleLog, kLogProgress, "%s", text);
    return 1;
}

void LogSetMaxFileSize(int bytes) {
    if (bytes >= kLogMinMaxFileSize) g_maxFileSize.store(bytes);
}

void LogMessage(int module, int level, const char* format, ...) {
    if (!g_initialised.load(std::memory_order_acquire)) {
        // Before LogInit the console is the only output; after LogClose there is none. The
        // notice goes to standard error: a library's host owns its standard output.
        if (g_outputs.load(std::memory_order_relaxed) & kOutConsole) {
            std::fputs("Log not initialized!!\n", stderr);
        }
        return;
    }
    if (level < g_minimumLevel.load(std::memory_order_relaxed)) return;

    checkFileSize();
    {
        OSSpinGuard guard(g_outputLock);
        char stamp[128];
        formatTimestamp(stamp);
        char* copy = NOsAbstract::OSStrDup(NOsAbstract::processPool.load(), stamp);
        writeRaw("%s ", copy ? copy : stamp);
        NOsAbstract::OSMemFree(copy);
        if (level >= 0 && level < kLevelCount) writeRaw("%s", kLevelTexts[level]);
        if (module >= 0 && module < kModuleCount) writeRaw("%s模块: ", moduleText(module));
        va_list args;
        va_start(args, format);
        writeRawV(format, args);
        va_end(args);
        writeRaw("\n");
    }
    LogFlush();
}

void LogClose() {
    g_initialised.store(false, std::memory_order_release);
    if (FILE* file = g_file.exchange(nullptr)) std::fclose(file);
    g_outputs.store(0);
    NOsAbstract::OSSpinInit(&g_outputLock);
    NOsAbstract::OSSpinInit(&g_truncationLock);
}

void LogRaw(const char* format, ...) {
    OSSpinGuard guard(g_outputLock);
    va_list args;
    va_start(args, format);
    writeRawV(format, args);
    va_end(args);
}

void LogFlush() {
    // Under the output lock, so that a thread emptying the file cannot close the stream
    // while it is flushed.
    OSSpinGuard guard(g_outputLock);
    int outputs = g_outputs.load(std::memory_order_relaxed);
    if (outputs & kOutConsole) std::fflush(stdout);
    FILE* file = g_file.load(std::memory_order_relaxed);
    if ((outputs & kOutFile) && file) std::fflush(file);
}

int LogStart(int minimumLevel, bool console, const std::u16string* filePath, int maxFileSize) {
    std::lock_guard<std::mutex> guard(g_startMutex);
    if (g_startCount++ == 0) {
        LogInit(minimumLevel, console, filePath);
        LogSetMaxFileSize(maxFileSize);
    }
    return 1;
}

void LogStop() {
    std::lock_guard<std::mutex> guard(g_startMutex);
    if (g_startCount == 0) return;
    if (--g_startCount == 0) LogClose();
}

unsigned long logtest::sizeQueryCount() { return g_sizeQueries.load(); }

int logtest::maxFileSize() { return g_maxFileSize.load(); }
