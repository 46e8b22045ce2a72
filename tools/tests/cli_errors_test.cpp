// Failures of the command line: what went wrong, what to do, and the exit status.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_runner.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace clitest;

struct ErrorCase {
    std::vector<std::string> args;  // "--data DATA" is added after the command
    int status;
    const char* err;
};

// Every failure says what went wrong and what to do, exits non-zero (2 for a wrong
// command line) and prints no result.
TEST(CliErrorTest, FailuresAreExplained) {
    testsupport::TempDir tmp;
    std::string data = tmp.file("data");
    std::string empty = tmp.file("not-initialised");
    fs::create_directories(empty);
    ASSERT_EQ(0, cli({"init", data}).status);
    fs::create_directories(tmp.file("box/cur"));
    testsupport::writeFile(tmp.file("box/cur/1"), "From: a@example.org\nSubject: s\nMessage-ID: <e1@x>\n\nbody\n");
    ASSERT_EQ(0, on(data, "import", {"acc", tmp.file("box")}).status);

    const ErrorCase cases[] = {
        {{"search", "--account", "nobody", "subject:x"}, 1, "no account 'nobody'"},
        {{"search", "subject:x OR"}, 2, "OR needs a condition on its right"},
        {{"search", "size:2"}, 2, "cannot be searched"},
        {{"search", "subject:x OR -subject:y"}, 2, "an exclusion inside OR"},
        {{"search", "subject:x", "--sort", "subject"}, 2, "cannot sort"},
        {{"search", "subject:x", "--range", "subject:a..b"}, 2, "cannot bound a range"},
        {{"search", "subject:x", "--range", "date"}, 2, "FIELD:BEGIN..END"},
        {{"search", "subject:x", "--range", "date:2024..2025", "date:2024"}, 2, "give --range or FIELD:BEGIN..END"},
        {{"search", "subject:x", "--top", "0"}, 2, "--top needs a number"},
        {{"search", "subject:x", "--limit=-3"}, 2, "--limit needs a number"},
        {{"search", "subject:x", "--offset", "x"}, 2, "--offset needs a number"},
        {{"search", "subject:x", "--output=mbox"}, 2, "--output takes summary, json, jsonl, files, files0, ids or links"},
        {{"search", "subject:x", "--reverse"}, 2, "--reverse needs --sort"},
        {{"search", "subject:x", "--json=yes"}, 2, "--json takes no value"},
        {{"search", "subject:x", "--table", "nosuch"}, 2, "no table 'nosuch'"},
        {{"search", "subject:x", "--table"}, 2, "--table needs a value"},
        {{"search", ""}, 2, "the query is empty"},
        {{"search", "date:2021-13"}, 2, "'2021-13' is no date"},
        {{"search", "--range", "date:2024-02-30.."}, 2, "2024-02 has no day 30"},
        {{"search", "", "--range", "date:2024-05..2024-01"}, 2, "the range begins after it ends"},
        {{"search", "subject:x", "--bogus"}, 2, "unknown option '--bogus'"},
        {{"count", "subject:x", "--sort", "date"}, 2, "unknown option '--sort'"},
        {{"import", "acc", "/nonexistent/mail"}, 1, "cannot read /nonexistent/mail"},
        {{"import", "acc"}, 2, "usage: quarnix import"},
        {{"new", "a", "b"}, 2, "usage: quarnix new"},
        {{"new", "nobody"}, 1, "no account 'nobody'"},
        {{"show"}, 2, "usage: quarnix show"},
        {{"show", "e2@x"}, 1, "no message 'e2@x'"},
        {{"stats", "extra"}, 2, "usage: quarnix stats"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 1, {"--data", data});
        CliRun run = cli(args);
        EXPECT_EQ(c.status, run.status) << args[0] << " " << args.back() << ": " << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.err)) << run.err;
        EXPECT_EQ("", run.out) << args.back();
    }
    EXPECT_EQ(2, cli({"bogus"}).status);
    for (const char* command : {"import", "search", "stats", "new", "count", "show"}) {
        std::vector<std::string> args = {command, "--data", empty};
        if (std::string(command) == "import") args.insert(args.end(), {"acc", tmp.file("box")});
        if (std::string(command) == "search" || std::string(command) == "count") args.push_back("x");
        if (std::string(command) == "show") args.push_back("x");
        CliRun run = cli(args);
        EXPECT_EQ(1, run.status) << command;
        EXPECT_NE(std::string::npos, run.err.find("run 'quarnix init " + empty + "' first")) << run.err;
    }
    // A caret points at the fault in the query.
    CliRun caret = on(data, "search", {"subject:a (body:b"});
    EXPECT_NE(std::string::npos, caret.err.find("    subject:a (body:b\n              ^")) << caret.err;
}

TEST(CliErrorTest, HelpAndVersion) {
    CliRun help = cli({"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_NE(std::string::npos, help.out.find("usage: quarnix"));
    EXPECT_EQ(2, cli({}).status);
    EXPECT_NE(std::string::npos, cli({"search", "--help"}).out.find("--range FIELD:BEGIN..END"));
    for (const char* command : {"init", "import", "new", "search", "count", "show", "stats", "reindex"}) {
        CliRun run = cli({command, "-h"});
        EXPECT_EQ(0, run.status) << command;
        EXPECT_EQ(0u, run.out.find(std::string("usage: quarnix ") + command)) << run.out;
    }
    CliRun version = cli({"--version"});
    EXPECT_EQ(0, version.status);
    EXPECT_EQ(0u, version.out.find("quarnix 1."));
}

// A task log whose header is damaged: stats and a command that starts the engine give
// the same advice; searches, which do not read the task log, go on.
TEST(CliErrorTest, ADamagedTaskLogGetsOneAdvice) {
    testsupport::TempDir tmp;
    std::string data = tmp.file("data");
    ASSERT_EQ(0, cli({"init", data}).status);
    ASSERT_EQ(0, on(data, "import", {"demo", exampleMail()}).status);
    testsupport::writeFile(data + "/record.dat", std::string("\x05", 1) + std::string(39, '\0'));  // version 5
    // stats reads the log without an engine: it names the damage and what the next start does.
    CliRun stats = on(data, "stats");
    EXPECT_EQ(1, stats.status);
    EXPECT_NE(std::string::npos, stats.err.find("rebuilds DATA/record.dat from its whole records")) << stats.err;
    // The engine rebuilds the log, keeps the damaged file aside and the command says so.
    CliRun import = on(data, "import", {"demo", exampleMail()});
    EXPECT_EQ(0, import.status) << import.err;
    EXPECT_NE(std::string::npos, import.err.find("the task log was damaged")) << import.err;
    EXPECT_NE(std::string::npos, import.err.find(data + "/record.dat.damaged-")) << import.err;
    EXPECT_EQ(0, on(data, "stats").status);
    EXPECT_EQ("1\n", on(data, "count", {"hello"}).out);
}

}  // namespace
