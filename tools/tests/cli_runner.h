// Runs the quarnix program as a user would, for the end-to-end tests of the command line.
#ifndef QUARNIX_TOOLS_TESTS_CLI_RUNNER_H
#define QUARNIX_TOOLS_TESTS_CLI_RUNNER_H

#include <set>
#include <string>
#include <vector>

namespace clitest {

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// posix_spawn with an argument vector: no shell sees the arguments. env holds
// "NAME=value" entries added to (or replacing) the test's environment.
CliRun cli(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
// A command on the data directory data: {command, "--data", data, args...}.
CliRun on(const std::string& data, const std::string& command, std::vector<std::string> args = {});

std::string sourceDir();
std::string exampleMail();
std::vector<std::string> lines(const std::string& text);

// The example's Message-IDs are <YYYYMMDD.NN.name@example.org>; "NN.name" names a message.
std::string shortName(const std::string& id);
// The ids of JSON hit lines, in order; the closing total line is left out.
std::vector<std::string> hitNames(const std::string& json);
std::set<std::string> asSet(const std::vector<std::string>& v);
// A field of a one-line JSON object as text ("" when absent); numbers as their digits.
std::string jsonField(const std::string& line, const std::string& name);

}  // namespace clitest

#endif
