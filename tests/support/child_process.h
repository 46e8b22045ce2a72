// A test that must be killed at a random moment runs as a child process: this binary
// started again with a filter that selects the child's test, reporting to the parent
// line by line over a pipe.
#ifndef QUARNIX_TESTS_SUPPORT_CHILD_PROCESS_H
#define QUARNIX_TESTS_SUPPORT_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// Starts this test binary again with --gtest_filter=filter and its output sent to
// /dev/null. Its environment is the parent's without the variables that start with
// prefix or GTEST_, plus variables (each NAME=value) and fdVariable=<fd>, the write end
// of a pipe. Returns the pid (-1 on failure), with *readFd the pipe's read end.
pid_t spawnTestChild(const std::string& filter, const std::string& prefix, std::vector<std::string> variables,
                     const std::string& fdVariable, int* readFd);

// One line to the parent, written at once (the parent never sees half a line).
void sendLine(int fd, const std::string& line);

// Reads whole lines from fd; next is false at end of file.
class LineReader {
public:
    explicit LineReader(int fd) : m_fd(fd) {}
    bool next(std::string& line);

private:
    int m_fd;
    std::string m_buffer;
};

}  // namespace testsupport

#endif
