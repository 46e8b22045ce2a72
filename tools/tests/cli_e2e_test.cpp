// Drives the quarnix program as a user would: on the example mailbox of the source tree
// and, when it is present, on the shared mail corpus.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

#include "support/test_support.h"

// POSIX leaves this declaration to the program; cli() passes environ on, so the child runs with
// the environment of the test.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A status of -1 means the program never started. Otherwise it is the exit code, or 128 plus the
// signal number when a signal ended the program.
struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string sourceDir() {
    // An empty variable counts as unset, so the path compiled in is used then too.
    const char* env = std::getenv("QUARNIX_SOURCE_DIR");
    return env && *env ? env : QUARNIX_SOURCE_DIR_PATH;
}

std::string exampleMail() { return sourceDir() + "/examples/mail"; }

// posix_spawn with an argument vector: no shell sees the arguments.
CliRun cli(const std::vector<std::string>& args) {
    static int counter = 0;
    // One scratch directory serves all runs of the process and is made at the first call.
    testsupport::TempDir& scratch = *[] {
        static testsupport::TempDir dir;
        return &dir;
    }();
    std::string outPath = scratch.file("out" + std::to_string(counter));
    // The counter moves on only here, so both files of a run share a number: out0 and err0, then
    // out1 and err1.
    std::string errPath = scratch.file("err" + std::to_string(counter++));
    std::vector<std::string> argv = {QUARNIX_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // The pointers are taken only once argv is complete: a later insertion could move the strings
    // and leave them dangling. The list must end with a null pointer.
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(&a[0]);
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as input, a program that reads gets end of file at once instead of waiting.
    // Output goes to files rather than pipes, so a long one cannot block the child while the test
    // sits in waitpid.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    CliRun run;
    int rc = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // This must return before waitpid: pid would still be -1, which means any child, and status
    // keeps its -1.
    if (rc != 0) {
        run.err = "spawn failed";
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A crash stays apart from an ordinary failure: signal 11 gives 139, so a test that expects 1
    // or 2 does not pass by accident.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The files are read only after waitpid, when the child has ended and its output is complete.
    run.out = testsupport::readFile(outPath);
    run.err = testsupport::readFile(errPath);
    return run;
}

// The newline at the end starts no further line: "a\nb\n" gives two entries and an empty text
// none, so size() can serve as a count of output lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The example's Message-IDs are <YYYYMMDD.NN.name@example.org>; "NN.name" names a message.
std::string shortName(const std::string& id) {
    // The program prints the dots of an id as "=2e". In "20240108=2e01=2ealice@example=2eorg" the
    // first is at 8, the second at 13 and the @ at 21, which cuts out "01" and "alice" and gives
    // "01.alice".
    size_t first = id.find("=2e");
    // When there is no first dot the search is skipped, since adding 3 to npos would wrap round
    // and start near the front.
    size_t second = first == std::string::npos ? first : id.find("=2e", first + 3);
    size_t at = id.find('@');
    // Ids that begin with "sha256_" all become "hashed", so the tests need not know the digest.
    // Any other odd id is returned whole and shows up in the failure message.
    if (second == std::string::npos || at == std::string::npos) return id.compare(0, 7, "sha256_") ? id : "hashed";
    return id.substr(first + 3, second - first - 3) + "." + id.substr(second + 3, at - second - 3);
}

// The ids of JSON hit lines, in order.
std::vector<std::string> hitNames(const std::string& json) {
    std::vector<std::string> names;
    for (const auto& line : lines(json)) {
        size_t key = line.find("\"id\":\"");
        if (key == std::string::npos) {
            // A line without an id still takes a place in the result, so stray output breaks the
            // comparison instead of going unnoticed.
            names.push_back("not a hit: " + line);
            continue;
        }
        // The 6 is the length of the key with its quotes and colon; the id runs from there to the
        // next quote.
        size_t start = key + 6;
        names.push_back(shortName(line.substr(start, line.find('"', start) - start)));
    }
    return names;
}

// For tests where order does not matter. Duplicates vanish here as well, so a test that must rule
// them out has to count the lines too.
std::set<std::string> asSet(const std::vector<std::string>& v) { return std::set<std::string>(v.begin(), v.end()); }

// All tests of this fixture share one data directory and one import, made once before the first of
// them. They may only read it: a test that added or removed mail would change the hits the others
// expect.
class ExampleMailboxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_data = new testsupport::TempDir();
        CliRun init = cli({"init", data()});
        ASSERT_EQ(0, init.status) << init.err;
        // The outcome of the import is kept rather than checked here; ImportSummarisesOnOneLine
        // looks at its status and output.
        s_import = new CliRun(cli({"import", data(), "demo", exampleMail()}));
    }
    static void TearDownTestSuite() {
        delete s_import;
        delete s_data;
    }
    static std::string data() { return s_data->file("data"); }

    // Runs a search in the demo account with JSON output, one line per hit, which is the form
    // hitNames reads. Tests of the table output call cli() directly.
    static CliRun search(std::vector<std::string> args) {
        std::vector<std::string> all = {"search", data(), "demo"};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back("--json");
        return cli(all);
    }

    // Pointers, so that the directory and the import exist from SetUpTestSuite to
    // TearDownTestSuite and not from the start of the program.
    static testsupport::TempDir* s_data;
    static CliRun* s_import;
};

testsupport::TempDir* ExampleMailboxTest::s_data = nullptr;
CliRun* ExampleMailboxTest::s_import = nullptr;

TEST_F(ExampleMailboxTest, ImportSummarisesOnOneLine) {
    ASSERT_EQ(0, s_import->status) << s_import->err;
    // A find result of 0 means that the output starts with the text, while a result other than
    // npos means only that it occurs somewhere. The tests below use both forms.
    EXPECT_EQ(0u, s_import->out.find("imported 30 of 30 messages into account 'demo'")) << s_import->out;
    EXPECT_NE(std::string::npos, s_import->out.find("0 already present, 0 unreadable"));
    EXPECT_EQ(1u, lines(s_import->out).size());
    EXPECT_EQ("", s_import->err);  // no progress bar: standard error is no terminal here
}

// The hits are short names as shortName makes them; an empty set means that the query must succeed
// and find nothing.
struct QueryCase {
    std::vector<std::string> args;
    std::set<std::string> hits;
};

// Each form of the query language, and each encoding of the example mailbox, finds
// exactly the messages that hold the words.
TEST_F(ExampleMailboxTest, EachQueryFormFindsItsMessages) {
    // Some cases belong together. Two conditions side by side must give the same two messages as
    // the same conditions joined by AND, and the parenthesised OR must keep just Bob's two out of
    // the six messages that the plain OR finds.
    const QueryCase cases[] = {
        {{"subject:hiking"}, {"01.alice", "02.bob"}},
        {{"body:\"trail map\""}, {"25.bob"}},
        {{"body:\"ridge tra\""}, {"01.alice"}},  // words may be parts of longer words
        {{"subject:trip OR subject:lunch"}, {"01.alice", "02.bob", "17.alice", "18.bob", "27.carol", "28.dieter"}},
        {{"subject:trip body:lake"}, {"01.alice", "27.carol"}},
        {{"subject:trip AND body:lake"}, {"01.alice", "27.carol"}},
        {{"(subject:trip OR subject:lunch) AND from:bob"}, {"02.bob", "18.bob"}},
        {{"body:(Wanderung OR randonnée)"}, {"03.dieter", "04.elodie"}},
        {{"body:(tarte pommes)"}, {"04.elodie", "21.elodie"}},
        {{"hello"}, {"08.carol"}},
        {{"徒步"}, {"05.wang"}},
        {{"поход"}, {"07.olga"}},
        {{"from:elodie@example.com"}, {"04.elodie", "13.elodie", "21.elodie"}},
        {{"from:王小明"}, {"05.wang", "14.wang", "23.wang"}},
        {{"id:20240108=2e01=2ealice@example=2eorg"}, {"01.alice"}},
        {{"subject:expense"}, {"hashed"}},            // no Message-ID
        {{"subject:randonnée"}, {"04.elodie"}},       // RFC 2047, ISO-8859-1
        {{"subject:ハイキング"}, {"06.sato"}},        // RFC 2047, ISO-2022-JP
        {{"body:ravie"}, {"04.elodie"}},              // quoted-printable, ISO-8859-1
        {{"body:相机"}, {"05.wang"}},                 // base64, GB2312
        {{"body:山小屋"}, {"06.sato"}},               // ISO-2022-JP
        {{"body:пирога"}, {"24.olga"}},               // base64, KOI8-R
        {{"body:newsletter"}, {"09.alice"}},          // HTML only
        {{"body:noodle"}, {"17.alice", "18.bob"}},    // plain part of an alternative, and a reply
        {{"body:\"first draft\""}, {"08.carol"}},     // the text beside an attachment
        {{"body:120000"}, {}},                         // inside the attachment: not indexed
        {{"subject:会议"}, {"14.wang"}},
        {{"subject:nothing-like-this"}, {}},
    };
    for (const auto& c : cases) {
        CliRun run = search(c.args);
        EXPECT_EQ(0, run.status) << c.args[0] << ": " << run.err;
        EXPECT_EQ(c.hits, asSet(hitNames(run.out))) << c.args[0];
    }
    // The limit of 100 lies well above the 30 messages of the mailbox, so it cannot hide a missing
    // or an extra one.
    CliRun all = search({"to:team@example.org", "--top", "100"});
    EXPECT_EQ(30u, hitNames(all.out).size());
}

TEST_F(ExampleMailboxTest, SortsAndReversesByDate) {
    // Vectors are compared here, not sets, because the order is what is being tested; --reverse
    // must give the same four messages backwards.
    EXPECT_EQ((std::vector<std::string>{"01.alice", "02.bob", "27.carol", "28.dieter"}),
              hitNames(search({"subject:trip", "--sort", "date"}).out));
    EXPECT_EQ((std::vector<std::string>{"28.dieter", "27.carol", "02.bob", "01.alice"}),
              hitNames(search({"subject:trip", "--sort", "date", "--reverse"}).out));
    // The limit applies after the sorting: these are the five earliest of all 30 messages, not any
    // five put in order.
    EXPECT_EQ((std::vector<std::string>{"01.alice", "02.bob", "03.dieter", "04.elodie", "05.wang"}),
              hitNames(search({"to:team@example.org", "--sort", "date", "--top", "5"}).out));
}

// An end includes every value it begins, so a month or a day names all of it.
TEST_F(ExampleMailboxTest, RangesSelectDates) {
    // With the same month at both ends the whole month is meant: 14.wang, sent on 14 February, is
    // included. An empty query is accepted here because a range is given; without one it is an
    // error, as FailuresAreExplained checks.
    EXPECT_EQ((std::vector<std::string>{"08.carol", "11.carol", "12.dieter", "13.elodie", "14.wang", "15.sato",
                                        "16.olga"}),
              hitNames(search({"", "--range", "date:2024-02..2024-02", "--sort", "date"}).out));
    // A side left out is open: this range has no beginning and takes in all of 9 January, and the
    // next one has no end.
    EXPECT_EQ((std::set<std::string>{"01.alice", "02.bob", "03.dieter"}),
              asSet(hitNames(search({"", "--range", "date:..2024-01-09"}).out)));
    EXPECT_EQ((std::set<std::string>{"30.bob"}), asSet(hitNames(search({"", "--range", "date:2024-06.."}).out)));
    // The range narrows the query: 01.alice is from Alice too, but its January date leaves it out.
    EXPECT_EQ((std::set<std::string>{"09.alice", "17.alice", "26.alice"}),
              asSet(hitNames(search({"from:alice", "--range", "date:2024-03..2024-04"}).out)));
}

TEST_F(ExampleMailboxTest, JsonLinesCarryTheImportedHeaders) {
    // Two arguments form one query and both conditions must hold, which leaves only Bob's reply.
    CliRun run = search({"subject:lunch", "from:bob"});
    ASSERT_EQ(0, run.status) << run.err;
    // The whole output is compared, so this pins the order of the fields, the "=2e" form of the id
    // and the single newline at the end.
    EXPECT_EQ("{\"account\":\"demo\",\"table\":\"mail\",\"id\":\"20240320=2e18=2ebob@example=2eorg\","
              "\"date\":\"2024-03-20 09:40:00\",\"from\":\"Bob Marsh <bob@example.com>\","
              "\"subject\":\"Re: Lunch on Friday?\"}\n",
              run.out);
    EXPECT_EQ("", run.err);
}

TEST_F(ExampleMailboxTest, TableShowsDateSenderSubjectAndId) {
    CliRun run = cli({"search", data(), "demo", "subject:会议", "OR", "subject:Протокол", "--sort", "date"});
    ASSERT_EQ(0, run.status) << run.err;
    std::vector<std::string> rows = lines(run.out);
    // A heading, two hits and the line with the count.
    ASSERT_EQ(4u, rows.size()) << run.out;
    EXPECT_EQ(0u, rows[0].find("DATE"));
    EXPECT_NE(std::string::npos, rows[1].find("2024-02-14 10:00  王小明"));
    EXPECT_NE(std::string::npos, rows[1].find("会议纪要"));
    EXPECT_NE(std::string::npos, rows[2].find("Ольга Смирнова"));
    EXPECT_EQ("2 hits", rows[3]);
    // Without hits the table has no heading either; this line is the entire output.
    EXPECT_EQ("no hits\n", cli({"search", data(), "demo", "subject:zzzz"}).out);
}

TEST_F(ExampleMailboxTest, StatsShowTheAccountAndTheTaskLog) {
    CliRun run = cli({"stats", data()});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("accounts        1")) << run.out;
    // The import must leave no task waiting in the queue when it ends.
    EXPECT_NE(std::string::npos, run.out.find("queued        0 tasks"));
    // Stays false when no line begins with the account's name, so a missing row fails the test
    // just as wrong numbers do.
    bool row = false;
    for (const auto& line : lines(run.out)) {
        std::istringstream cols(line);
        std::string name, messages, imported;
        cols >> name >> messages >> imported;
        if (name == "demo") row = messages == "30" && imported == "30";
    }
    EXPECT_TRUE(row) << run.out;
}

// The second import of the same messages (here after a first one, and into a fresh data
// directory with a copy of one message) adds nothing twice.
TEST(CliImportTest, ImportingAgainAddsNoDuplicates) {
    testsupport::TempDir tmp;
    std::string data = tmp.file("data");
    ASSERT_EQ(0, cli({"init", data}).status);
    ASSERT_EQ(0, cli({"import", data, "demo", exampleMail()}).status);
    CliRun again = cli({"import", data, "demo", exampleMail()});
    ASSERT_EQ(0, again.status) << again.err;
    EXPECT_EQ(0u, again.out.find("imported 0 of 30 messages")) << again.out;
    EXPECT_NE(std::string::npos, again.out.find("30 already present"));

    // A copy under another name, and the messages.tsv lost: the engine's index still knows them.
    fs::create_directories(tmp.file("copy/cur"));
    // Directory order is not defined, so this copies whichever message comes first, twice under
    // different names. The checks below hold for any of them.
    for (const auto& entry : fs::directory_iterator(exampleMail() + "/cur")) {
        fs::copy_file(entry.path(), tmp.file("copy/cur/a"));
        fs::copy_file(entry.path(), tmp.file("copy/cur/b"));
        break;
    }
    // With the record of imported messages gone, only the index can tell that both copies are
    // already known.
    fs::remove(data + "/accounts/demo/messages.tsv");
    CliRun copy = cli({"import", data, "demo", tmp.file("copy")});
    EXPECT_EQ(0u, copy.out.find("imported 0 of 2 messages")) << copy.out << copy.err;

    CliRun all = cli({"search", data, "demo", "to:team@example.org", "--top", "100", "--json"});
    // The line count shows a message stored twice, and the set shows that the 30 names all differ.
    // At most one message may therefore have a hashed id.
    EXPECT_EQ(30u, lines(all.out).size());
    EXPECT_EQ(30u, asSet(hitNames(all.out)).size());

    // A second account is separate.
    ASSERT_EQ(0, cli({"import", data, "second box", tmp.file("copy")}).status);
    // Both files hold the same message, so a fresh account must end up with one hit: duplicates
    // within a single import are caught too.
    EXPECT_EQ(1u, lines(cli({"search", data, "second box", "to:team@example.org", "--json"}).out).size());
    EXPECT_NE(std::string::npos, cli({"stats", data}).out.find("accounts        2"));
}

// Broken messages are listed with their file names and never stop the import.
TEST(CliImportTest, UnreadableMessagesAreReportedAndSkipped) {
    testsupport::TempDir tmp;
    std::string data = tmp.file("data");
    ASSERT_EQ(0, cli({"init", data}).status);
    fs::create_directories(tmp.file("box/cur"));
    testsupport::writeFile(tmp.file("box/cur/1-empty"), "");
    // The length is given because the text begins with a NUL, at which a plain C string would end:
    // 3 control bytes and 13 characters make 16.
    testsupport::writeFile(tmp.file("box/cur/2-junk"), std::string("\x00\x01\x02 no mail here", 16));
    testsupport::writeFile(tmp.file("box/cur/3-good"),
                           "From: Zoe <zoe@example.org>\nSubject: the one good message\nMessage-ID: <g1@example.org>\n"
                           "\nxylophone\n");
    // A line beginning with "From " opens each message of an mbox. The second message here has no
    // headers and must be refused without losing the first.
    testsupport::writeFile(tmp.file("archive.mbox"),
                           "From zoe@example.org Mon Jan  1 00:00:00 2024\nFrom: Zoe <zoe@example.org>\n"
                           "Subject: in the mbox\nMessage-ID: <m1@example.org>\n\nxylophone too\n\n"
                           "From nobody Mon Jan  1 00:00:00 2024\njust text, no headers\n");
    CliRun run = cli({"import", data, "z", tmp.file("box"), tmp.file("archive.mbox")});
    ASSERT_EQ(0, run.status) << run.err;
    // Three files and two mbox messages make five. The empty file, the junk and the second mbox
    // message are the three unreadable ones, yet the import as a whole succeeds with status 0.
    EXPECT_EQ(0u, run.out.find("imported 2 of 5 messages")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("3 unreadable"));
    EXPECT_NE(std::string::npos, run.err.find("1-empty: the file is empty"));
    EXPECT_NE(std::string::npos, run.err.find("2-junk: "));
    // A message inside an mbox has no file name of its own, so it is named by its position,
    // counted from 1.
    EXPECT_NE(std::string::npos, run.err.find("archive.mbox (message 2): "));
    EXPECT_EQ(2u, lines(cli({"search", data, "z", "body:xylophone", "--json"}).out).size());
}

// An argument "@" stands for the data directory, which the loop below puts in. Status 2 goes with
// a mistake in the command line or the query, and 1 with a request that is well formed but cannot
// be carried out. err is a part of the message, not all of it.
struct ErrorCase {
    std::vector<std::string> args;  // DATA is added after the command
    int status;
    const char* err;
};

// Every failure says what went wrong and what to do, exits non-zero and prints no result.
TEST(CliErrorTest, FailuresAreExplained) {
    testsupport::TempDir tmp;
    std::string data = tmp.file("data");
    // This directory exists but was never set up with init, unlike data; the second loop needs it.
    std::string empty = tmp.file("not-initialised");
    fs::create_directories(empty);
    ASSERT_EQ(0, cli({"init", data}).status);
    fs::create_directories(tmp.file("box/cur"));
    testsupport::writeFile(tmp.file("box/cur/1"), "From: a@example.org\nSubject: s\nMessage-ID: <e1@x>\n\nbody\n");
    // The account must exist, or the searches in "acc" would all fail for want of it and never
    // reach the errors they are meant to provoke.
    ASSERT_EQ(0, cli({"import", data, "acc", tmp.file("box")}).status);

    const ErrorCase cases[] = {
        {{"search", "@", "nobody", "subject:x"}, 1, "no account 'nobody'"},
        {{"search", "@", "acc", "subject:x OR"}, 2, "OR needs a condition on its right"},
        {{"search", "@", "acc", "date:2024"}, 2, "cannot be searched"},
        {{"search", "@", "acc", "subject:x", "--sort", "subject"}, 2, "cannot sort"},
        {{"search", "@", "acc", "subject:x", "--range", "subject:a..b"}, 2, "cannot bound a range"},
        {{"search", "@", "acc", "subject:x", "--range", "date"}, 2, "FIELD:BEGIN..END"},
        {{"search", "@", "acc", "subject:x", "--top", "0"}, 2, "--top needs a number"},
        {{"search", "@", "acc", "subject:x", "--reverse"}, 2, "--reverse needs --sort"},
        {{"search", "@", "acc", "subject:x", "--table", "nosuch"}, 1, "no table 'nosuch'"},
        {{"search", "@", "acc", ""}, 2, "the query is empty"},
        // The engine's own refusal: the begin lies after the end.
        {{"search", "@", "acc", "", "--range", "date:2024-05..2024-01"}, 1, "error -210"},
        {{"search", "@", "acc", "subject:x", "--bogus"}, 2, "unknown option '--bogus'"},
        {{"import", "@", "acc", "/nonexistent/mail"}, 1, "cannot read /nonexistent/mail"},
        {{"import", "@", "bad\tname", "/tmp"}, 2, "control character"},
        {{"bogus", "@"}, 2, "unknown command 'bogus'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // Only an argument that is exactly "@" is replaced, in a copy, since the cases are const.
        for (auto& a : args)
            if (a == "@") a = data;
        CliRun run = cli(args);
        EXPECT_EQ(c.status, run.status) << args[0] << " " << args.back() << ": " << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.err)) << run.err;
        EXPECT_EQ(0u, run.err.find("quarnix: ")) << run.err;
        EXPECT_EQ("", run.out);
    }
    for (const char* command : {"import", "search", "stats"}) {
        std::vector<std::string> args = {command, empty};
        // stats takes only the directory; the others get an account and one more argument, so that
        // the uninitialised directory is their only fault.
        if (std::string(command) != "stats") args.insert(args.end(), {"acc", tmp.file("box")});
        CliRun run = cli(args);
        EXPECT_EQ(1, run.status) << command;
        EXPECT_NE(std::string::npos, run.err.find("run 'quarnix init " + empty + "' first")) << run.err;
    }
    // A caret points at the fault in the query.
    CliRun caret = cli({"search", data, "acc", "subject:a (body:b"});
    // The caret line has the same indent of 4 as the query, and "subject:a " is 10 characters
    // long, so 14 spaces put the caret under the parenthesis that is never closed.
    EXPECT_NE(std::string::npos, caret.err.find("    subject:a (body:b\n              ^")) << caret.err;

    CliRun help = cli({"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_NE(std::string::npos, help.out.find("usage: quarnix"));
    // A call without arguments is a usage error, although asking for help succeeds.
    EXPECT_EQ(2, cli({}).status);
    EXPECT_NE(std::string::npos, cli({"search", "--help"}).out.find("--range FIELD:BEGIN..END"));
}

// The shared corpus: real mail in many charsets, with duplicate deliveries and files
// that are no mail. Every message is accounted for, and a second import adds nothing.
TEST(CliCorpusTest, ImportsTheSharedCorpus) {
    const std::string corpus = QUARNIX_CORPUS_DIR;
    // The corpus is optional, so its absence skips the test instead of failing it.
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "the shared corpus is not present at " << corpus;
    testsupport::TempDir tmp;
    std::string data = tmp.file("data");
    ASSERT_EQ(0, cli({"init", data}).status);
    CliRun first = cli({"import", data, "corpus", corpus});
    ASSERT_EQ(0, first.status) << first.err;
    unsigned long long imported = 0, seen = 0, present = 0, unreadable = 0;
    // The starred conversions skip the timings and are not counted, which leaves 4. Any change in
    // the wording before the last number makes the count smaller.
    ASSERT_EQ(4, std::sscanf(first.out.c_str(),
                             "imported %llu of %llu messages into account 'corpus' in %*f s (%*f msg/s); "
                             "%llu already present, %llu unreadable",
                             &imported, &seen, &present, &unreadable))
        << first.out;
    // No message may be dropped silently: each one seen must turn up in exactly one of the three
    // counts.
    EXPECT_EQ(seen, imported + present + unreadable);
    EXPECT_GT(imported, 1000u);
    EXPECT_GT(present, 0u);  // the corpus holds the same messages delivered twice

    CliRun again = cli({"import", data, "corpus", corpus});
    EXPECT_EQ(0u, again.out.find("imported 0 of " + std::to_string(seen) + " messages")) << again.out;

    CliRun stats = cli({"stats", data});
    bool row = false;
    for (const auto& line : lines(stats.out)) {
        std::istringstream cols(line);
        std::string name;
        unsigned long long messages = 0, recorded = 0;
        cols >> name >> messages >> recorded;
        // In a heading or a text line the numbers fail to parse and become 0, but only the row
        // named "corpus" is compared.
        if (name == "corpus") row = messages == imported && recorded == imported;
    }
    EXPECT_TRUE(row) << stats.out;

    for (const char* query : {"subject:patch", "body:的", "body:(и OR в)", "from:\".org\""}) {
        CliRun run = cli({"search", data, "corpus", query, "--json", "--top", "5"});
        EXPECT_EQ(0, run.status) << query << run.err;
        // Exactly five lines show both that the limit holds and that each query, even one of a
        // single Chinese or Cyrillic letter, has at least five hits.
        EXPECT_EQ(5u, lines(run.out).size()) << query;
    }
    // The limit is raised to 1000 so that it cannot be what keeps the count for October 2021 at or
    // below 300.
    CliRun ranged = cli({"search", data, "corpus", "", "--range", "date:2021-10..2021-10", "--top", "1000", "--json"});
    EXPECT_GT(lines(ranged.out).size(), 300u);
}

}  // namespace
