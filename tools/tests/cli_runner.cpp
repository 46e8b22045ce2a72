/*
 * Runs the command-line program as a child process and turns what it prints into values that tests
 * can compare. on() puts the command and data directory in front of the arguments and hands them
 * to cli(), which spawns, waits and reads back both streams. hitNames() splits JSON output with
 * lines(), takes each id with jsonField() and shortens it with shortName(). The scratch folder and
 * counter inside cli() are shared by its calls without a lock, so calls must not overlap.
 */
#include "cli_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "support/test_support.h"

extern char** environ;

namespace clitest {

CliRun cli(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    static int counter = 0;
    // Removed with the process's static objects at exit, so no run leaves a folder behind.
    static testsupport::TempDir scratch;
    std::string outPath = scratch.file("out" + std::to_string(counter));
    std::string errPath = scratch.file("err" + std::to_string(counter++));
    std::vector<std::string> argv = {QUARNIX_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv, which must not change or grow until the spawn
    // is done.
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(&a[0]);
    raw.push_back(nullptr);

    std::vector<std::string> environment = env;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        std::string name(*e, eq ? static_cast<size_t>(eq - *e) : std::strlen(*e));
        bool replaced = false;
        // Comparing the name together with its "=" keeps HOME=/x from replacing a variable called
        // HOMEDIR.
        for (const auto& mine : env) replaced = replaced || mine.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced) environment.push_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Files, unlike pipes, cannot fill up and block the child, so it is fine to wait for its end
    // before reading.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    CliRun run;
    int rc = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // status is still -1 here, a value that no finished run gives.
    if (rc != 0) {
        run.err = "spawn failed";
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by signal 9 gives 137, as in a shell.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = testsupport::readFile(outPath);
    run.err = testsupport::readFile(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return run;
}

CliRun on(const std::string& data, const std::string& command, std::vector<std::string> args) {
    args.insert(args.begin(), {command, "--data", data});
    return cli(args);
}

std::string sourceDir() {
    const char* env = std::getenv("QUARNIX_SOURCE_DIR");
    return env && *env ? env : QUARNIX_SOURCE_DIR_PATH;
}

std::string exampleMail() { return sourceDir() + "/examples/mail"; }

// A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b", and empty text gives none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// In "20240108=2e01=2ealice@example=2eorg" the separators are at 8 and 13 and the @ at 21, which
// gives "01.alice". An id without that shape becomes "hashed" if it starts with "sha256_", and
// otherwise stays as it is.
std::string shortName(const std::string& id) {
    size_t first = id.find("=2e");
    size_t second = first == std::string::npos ? first : id.find("=2e", first + 3);
    size_t at = id.find('@');
    if (second == std::string::npos || at == std::string::npos) return id.compare(0, 7, "sha256_") ? id : "hashed";
    return id.substr(first + 3, second - first - 3) + "." + id.substr(second + 3, at - second - 3);
}

std::string jsonField(const std::string& line, const std::string& name) {
    std::string key = "\"" + name + "\":";
    size_t at = line.find(key);
    if (at == std::string::npos) return "";
    size_t start = at + key.size();
    if (line[start] != '"') return line.substr(start, line.find_first_of(",}", start) - start);
    std::string value;
    for (size_t i = start + 1; i < line.size() && line[i] != '"'; ++i) {
        // Skips the backslash and keeps the character after it, so an escaped quote does not end
        // the value.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        value += line[i];
    }
    return value;
}

std::vector<std::string> hitNames(const std::string& json) {
    std::vector<std::string> names;
    for (const auto& line : lines(json)) {
        if (line.compare(0, 9, "{\"total\":") == 0) continue;
        std::string id = jsonField(line, "id");
        // A line without an id stays in the result with its text, so a comparison fails and shows
        // it.
        names.push_back(id.empty() ? "not a hit: " + line : shortName(id));
    }
    return names;
}

std::set<std::string> asSet(const std::vector<std::string>& v) { return std::set<std::string>(v.begin(), v.end()); }

}  // namespace clitest
