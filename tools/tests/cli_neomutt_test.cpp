// --output=links as a mail reader meets it: neomutt, driven through tmux, opens the links
// folder and shows the hits' subjects. Skipped when neomutt or tmux is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "cli_runner.h"
#include "support/test_support.h"

namespace {

using namespace clitest;

// The shell's command -v exits with 0 only when it finds the program, and its output is dropped.
// The name goes into the command line unquoted, so pass plain program names.
bool installed(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Collects standard output until fread returns 0. A pipe that cannot be opened and a command that
// prints nothing both give "", which the polling below takes as "not there yet".
std::string output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// A tmux server of the test's own (its socket in the test's folder), killed at the end.
class TmuxServer {
public:
    explicit TmuxServer(std::string socket) : m_socket(std::move(socket)) {}
    ~TmuxServer() { std::system((tmux() + " kill-server >/dev/null 2>&1").c_str()); }
    // Start, capture and kill all build on this prefix, so they reach the same server. The single
    // quotes keep a path with spaces in one piece.
    std::string tmux() const { return "tmux -S '" + m_socket + "'"; }

private:
    std::string m_socket;
};

TEST(CliNeomuttTest, TheReaderOpensTheLinksFolder) {
    if (!installed("neomutt") || !installed("tmux")) GTEST_SKIP() << "neomutt or tmux is not installed";
    testsupport::TempDir tmp;
    std::string data = tmp.file("data"), box = tmp.file("box"), links = tmp.file("results");
    for (const char* sub : {"/cur", "/new", "/tmp"}) std::filesystem::create_directories(box + sub);
    // Two messages match the query below; the third is there to prove that a message that does not
    // match stays out of the folder.
    testsupport::writeFile(box + "/cur/1.a:2,S", "From: a@x\nSubject: quokka sighting report\nMessage-ID: <q1@x>\n"
                                                 "Date: Mon, 1 Mar 2021 10:00:00 +0000\n\nquokka\n");
    testsupport::writeFile(box + "/cur/2.b:2,S", "From: b@x\nSubject: wombat burrow notes\nMessage-ID: <w1@x>\n"
                                                 "Date: Tue, 2 Mar 2021 10:00:00 +0000\n\nwombat\n");
    testsupport::writeFile(box + "/cur/3.c:2,S", "From: c@x\nSubject: unrelated lunch\nMessage-ID: <l1@x>\n"
                                                 "Date: Wed, 3 Mar 2021 10:00:00 +0000\n\nlunch\n");
    ASSERT_EQ(0, cli({"init", data}).status);
    ASSERT_EQ(0, on(data, "import", {"me", box, "--no-progress"}).status);
    CliRun run = on(data, "search", {"--output=links", links, "quokka OR wombat"});
    ASSERT_EQ(0, run.status) << run.err;

    // A private HOME and muttrc: no user settings, no network, no caches.
    std::string muttrc = tmp.file("muttrc");
    testsupport::writeFile(muttrc, "set mbox_type=Maildir\nset folder=\"" + links + "\"\nset spoolfile=\"" + links +
                                       "\"\nset header_cache=\"\"\nset message_cachedir=\"\"\nset sort=date\n"
                                       "set mail_check=0\nset timeout=1\n");
    // Declared after tmp, so it is destroyed first and kill-server still finds its socket.
    // Declared before the session starts, so a failed assertion also ends the server.
    TmuxServer server(tmp.file("tmux.sock"));
    // -d needs no terminal, and -f /dev/null and -n leave out the tmux and system-wide neomutt
    // settings. The double quotes make the neomutt call one argument for tmux.
    std::string start = server.tmux() + " -f /dev/null new-session -d -x 120 -y 30 \"env HOME='" + tmp.path() +
                        "' TERM=xterm-256color neomutt -n -F '" + muttrc + "' -f '" + links + "'\"";
    ASSERT_EQ(0, std::system(start.c_str()));
    std::string screen;
    // The session exists before neomutt has drawn anything, so the screen is polled. screen keeps
    // the last capture, which the checks below use.
    bool shown = testsupport::waitUntil(
        [&] {
            screen = output(server.tmux() + " capture-pane -p 2>/dev/null");
            return screen.find("quokka sighting report") != std::string::npos &&
                   screen.find("wombat burrow notes") != std::string::npos;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(shown) << screen;
    EXPECT_EQ(std::string::npos, screen.find("unrelated lunch")) << screen;
}

}  // namespace
