// Error reports of the command line: the engine's code and message, and what to do.
#ifndef QUARNIX_TOOLS_CLI_ERRORS_H
#define QUARNIX_TOOLS_CLI_ERRORS_H

#include <string>

namespace cli {

// Exit statuses: 1 when an operation failed, 2 when the command line is wrong.
enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// "error -212: no such account (不存在相应的帐号)" for quarnix::kErrNoSuchAccount: the code,
// an English text and the library's own message.
std::string describeCode(int code);
// What to do about a task log whose header the engine cannot read: it will not start on it.
extern const char* const kDamagedTaskLogHint;

// What the user can do about a code; the engine log when there is nothing more specific.
std::string hintFor(int code);

// Prints "quarnix: <what>" and, when given, "  what to do: <hint>" to standard error.
void reportError(const std::string& what, const std::string& hint = std::string());
// reportError for an engine code: the description and hintFor(code) unless hint is given.
void reportEngineError(const std::string& what, int code, const std::string& hint = std::string());

}  // namespace cli

#endif
