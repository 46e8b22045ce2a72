// The bash completion as a shell runs it: commands, options and account names, with the
// global options before the command or after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "cli_runner.h"
#include "support/test_support.h"

namespace {

// The words bash would offer for line (the last word is the one being completed).
std::string complete(const std::string& line) {
    const std::string script = clitest::sourceDir() + "/tools/cli/quarnix.bash-completion";
    std::string command = "bash --norc --noprofile -c 'source \"$0\"; read -ra COMP_WORDS <<< \"$1\"; "
                          "[[ $1 == *\" \" ]] && COMP_WORDS+=(\"\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                          "_quarnix; echo \"${COMPREPLY[*]}\"' '" +
                          script + "' '" + line + "'";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(CompletionTest, OffersCommandsOptionsAndAccounts) {
    testsupport::TempDir tmp;
    const std::string data = tmp.file("data");
    std::filesystem::create_directories(data);
    testsupport::writeFile(data + "/accounts.tsv", "work\taccounts/work\nhome\taccounts/home\n");
    struct Case {
        std::string line, offered;
    };
    for (const Case& c : {Case{"quarnix ne", "new"}, Case{"quarnix --data " + data + " ne", "new"},
                          Case{"quarnix --data=" + data + " new ", "work home"},
                          Case{"quarnix new --data " + data + " ", "work home"}, Case{"quarnix new --f", "--full"},
                          Case{"quarnix --data " + data + " search --sort o", "oldest-first"},
                          Case{"quarnix search --output f", "files files0"}})
        EXPECT_EQ(c.offered, complete(c.line)) << c.line;
}

}  // namespace
