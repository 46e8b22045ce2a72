/*
 * Runs the current test binary again as a child and carries its reports back as lines over a pipe.
 * Arguments and environment are built before the fork, leaving little for the child to do before
 * exec. The child learns the write end's number from its environment, and LineReader works on the
 * end the parent keeps.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace testsupport {

pid_t spawnTestChild(const std::string& filter, const std::string& prefix, std::vector<std::string> variables,
                     const std::string& fdVariable, int* readFd) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    variables.push_back(fdVariable + "=" + std::to_string(fds[1]));
    std::vector<char*> envp;
    // These pointers refer into variables, which must not change until execve has used them.
    for (std::string& variable : variables) envp.push_back(&variable[0]);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0 && std::strncmp(*entry, "GTEST_", 6) != 0) {
            envp.push_back(*entry);
        }
    }
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filterArgument = "--gtest_filter=" + filter;
    char* argv[] = {&exe[0], &filterArgument[0], nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec: the parent has threads.
        close(fds[0]);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        execve(exe.c_str(), argv, envp.data());
        // Reached only if execve fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // While the parent held this end open, its reads would never see end of file.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    *readFd = fds[0];
    return pid;
}

void sendLine(int fd, const std::string& line) {
    const std::string text = line + "\n";
    // One write of less than PIPE_BUF bytes.
    while (write(fd, text.data(), text.size()) < 0 && errno == EINTR) {
    }
}

bool LineReader::next(std::string& line) {
    for (;;) {
        const size_t end = m_buffer.find('\n');
        if (end != std::string::npos) {
            line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return true;
        }
        char chunk[4096];
        const ssize_t n = read(m_fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        // An unfinished last line is dropped, as when the child is killed while writing.
        if (n <= 0) return false;
        // Bytes after a newline wait for later calls: "a\nb" yields "a" and keeps "b".
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace testsupport
