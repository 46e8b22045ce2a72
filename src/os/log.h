// The process-wide diagnostic log: one UTF-8 text file, optionally echoed to standard
// output. Lines carry a timestamp, a level text and a module text. The file is emptied
// once it reaches its size limit.
//
// Any thread may log. LogInit, LogSetMaxFileSize and LogClose take no lock: call them
// while no other thread logs (LogStart and LogStop are the calls the engine uses).
#ifndef QUARNIX_OS_LOG_H
#define QUARNIX_OS_LOG_H

#include <string>

// Module of every engine message, and of the log's own messages.
constexpr int kLogModuleEngine = 90;
constexpr int kLogModuleLog = 9;

// Levels used by the engine.
constexpr int kLogTrace = 0;
constexpr int kLogProgress = 5;
constexpr int kLogWarning = 7;
constexpr int kLogError = 8;

constexpr int kLogDefaultMaxFileSize = 1048576;
constexpr int kLogMinMaxFileSize = 1024;

// Opens the log; filePath null means no file. Always returns 1.
int LogInit(int minimumLevel, bool console, const std::u16string* filePath);
// Values below 1024 are ignored.
void LogSetMaxFileSize(int bytes);
void LogMessage(int module, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void LogClose();
void LogRaw(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogFlush();

// Reference-counted start and stop for several engines in one process: the first
// LogStart opens the log (LogInit, then LogSetMaxFileSize), later ones only count and
// keep the first one's settings; the last LogStop closes it. Returns 1.
int LogStart(int minimumLevel, bool console, const std::u16string* filePath, int maxFileSize);
void LogStop();

// An engine message (module 90).
#define FT_LOG(level, ...) LogMessage(kLogModuleEngine, (level), __VA_ARGS__)

// Observations for the log's own tests.
namespace logtest {
// How often the log has asked the file system for its file's size.
unsigned long sizeQueryCount();
int maxFileSize();
}  // namespace logtest

#endif
