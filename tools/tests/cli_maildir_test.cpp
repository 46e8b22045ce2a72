// A Maildir++ tree as mail readers keep it: folders, flags, an HTML-only message and an
// attachment; what import, new, search and show make of it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "cli_runner.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace clitest;

// Builds a small message whose Message-ID is the id plus "@x", so "inbox" is later found as
// inbox@x. The text in rest follows the Date line directly: the default opens with the empty line
// that ends the headers, while a rest that opens with header lines continues the header block and
// must bring that empty line itself.
std::string mail(const std::string& id, const std::string& subject, const std::string& date,
                 const std::string& rest = "\nplain words\n") {
    return "From: Ann <ann@example.org>\nSubject: " + subject + "\nMessage-ID: <" + id +
           "@x>\nDate: " + date + "\n" + rest;
}

// Opens with headers, so it goes into mail() as rest. The base64 line has 24 characters, two of
// them padding, and so decodes to 24 / 4 * 3 - 2 = 16 bytes, the size that show is expected to
// print.
const char* const kHtmlWithAttachment =
    "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"m\"\n\n"
    "--m\nContent-Type: text/html\n\n<p>monitoring</p><div>EXTRA_OECMAKE</div><ul><li>one</li><li>two</li></ul>\n"
    "--m\nContent-Type: application/pdf; name=\"report.pdf\"\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\nContent-Transfer-Encoding: base64\n\n"
    "JVBERi0xLjQKc2VjcmV0Cg==\n--m--\n";

// Every folder's time put an hour back, so that 'new' may trust it.
void ageFolders(const std::string& root) {
    // Call this after the last file is written: creating, removing or renaming an entry sets its
    // folder's time to now again.
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // The iterator below yields what is under root but not root itself. Links are skipped there
    // because setting the time through a link would change its target.
    fs::last_write_time(root, old);
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_directory() && !e.is_symlink()) fs::last_write_time(e.path(), old);
}

// gtest builds a new fixture for each test, so every test may rename, add or delete mail without
// the others seeing it. The three messages differ in folder, flags and year, so that one query can
// single out each of them.
class MaildirTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        data = tmp.file("data");
        box = tmp.file("Maildir");
        // .index has no cur, new or tmp below it, which sets it apart from the Maildir folders
        // .Sent and .Lists.linux.
        for (const char* sub : {"cur", "new", "tmp", ".Sent/cur", ".Sent/new", ".Sent/tmp", ".Lists.linux/cur",
                                ".Lists.linux/new", ".Lists.linux/tmp", ".index"})
            fs::create_directories(box + "/" + sub);
        // The letters after ":2," are the Maildir flags: S seen, R replied, F flagged. The numbers
        // in the file names do not follow the dates: newest first is sent (2021), list (2015),
        // inbox (2010).
        testsupport::writeFile(box + "/cur/100.a:2,S", mail("inbox", "kernel patch", "Mon, 1 Mar 2010 10:00:00 +0000"));
        testsupport::writeFile(box + "/.Sent/cur/200.b:2,FRS",
                               mail("sent", "report attached", "Fri, 1 Oct 2021 10:00:00 +0000", kHtmlWithAttachment));
        // A file in new/ without a flag suffix, which makes it the one unread message.
        testsupport::writeFile(box + "/.Lists.linux/new/300.c", mail("list", "list news", "Sun, 1 Mar 2015 10:00:00 +0000"));
        // It begins with a Subject line like a mail, so a walk into .index would show up in the
        // import's counts.
        testsupport::writeFile(box + "/.index/cache", "Subject: no mail, the reader's own cache\n\nx\n");
        ASSERT_EQ(0, cli({"init", data}).status);
    }
    CliRun import() { return on(data, "import", {"me", box, "--no-progress"}); }
    // Returns the Message-IDs in the order they were printed, so comparing with a list checks the
    // sorting as well as the hits. A failed search is recorded with its query, and the test goes
    // on.
    std::vector<std::string> ids(const std::string& query, std::vector<std::string> more = {}) {
        more.insert(more.begin(), {query, "--output=ids"});
        CliRun run = on(data, "search", more);
        EXPECT_EQ(0, run.status) << query << ": " << run.err;
        return lines(run.out);
    }
    using Ids = std::vector<std::string>;

    testsupport::TempDir tmp;
    std::string data, box;
};

TEST_F(MaildirTreeTest, EveryMaildirFolderIsImportedAndWhatIsLeftOutIsNamed) {
    fs::create_directory_symlink(box + "/.Sent", tmp.file("sent-link"));
    // The link leads through sent-link, outside the tree, back to .Sent, so the walk has to
    // recognise the folder behind two links. "3 of 3" below shows that neither this link nor
    // .index added a message to the count.
    fs::create_directory_symlink(tmp.file("sent-link"), box + "/sent-again");  // the same folder once more
    CliRun run = on(data, "import", {"me", box, "--no-progress"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(0u, run.out.find("imported 3 of 3 messages")) << run.out;
    EXPECT_NE(std::string::npos, run.err.find("hidden folders that are no Maildir folder: 1 (first: " + box + "/.index)"))
        << run.err;
    EXPECT_NE(std::string::npos, run.err.find("tmp/ of a Maildir")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("a link to a folder that was walked already")) << run.err;

    // Field names and folder names match in either case, INBOX stands for the top folder, and
    // paths are relative to the imported root. For "is:read -folder:sent", inbox and sent are read
    // and the exclusion leaves inbox.
    const std::pair<const char*, Ids> cases[] = {
        {"folder:Sent", {"sent@x"}},
        {"folder:lists.linux", {"list@x"}},
        {"FOLDER:INBOX", {"inbox@x"}},
        {"is:unread", {"list@x"}},
        {"is:flagged", {"sent@x"}},
        {"is:replied", {"sent@x"}},
        {"is:read -folder:sent", {"inbox@x"}},
        {"attachment:report", {"sent@x"}},
        {"path:.Sent/*", {"sent@x"}},
        {"path:cur/100.a:2,S", {"inbox@x"}},
        {"path:*/new/*", {"list@x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, ids(c.first)) << c.first;
}

// A flag change and a move to another folder are renames: 'new' writes the new flags and folder.
TEST_F(MaildirTreeTest, NewFollowsFlagsAndFolders) {
    ASSERT_EQ(0, import().status);
    // The part before ":2," stays the same in both renames. Afterwards list has FS, inbox has RS
    // and sent still has FRS, which gives the four results below.
    fs::rename(box + "/.Lists.linux/new/300.c", box + "/.Lists.linux/cur/300.c:2,FS");
    fs::rename(box + "/cur/100.a:2,S", box + "/.Sent/cur/100.a:2,RS");
    CliRun run = on(data, "new", {"--no-progress"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(0u, run.out.find("account 'me': 0 added, 0 removed, 2 renamed")) << run.out;
    EXPECT_EQ(Ids{}, ids("is:unread"));
    EXPECT_EQ((Ids{"sent@x", "list@x"}), ids("is:flagged"));
    EXPECT_EQ((Ids{"sent@x", "inbox@x"}), ids("folder:sent"));
    EXPECT_EQ((Ids{"sent@x", "inbox@x"}), ids("is:replied"));
}

// Folders whose time did not change are not listed again: a file slipped into one without
// changing its time is found only by --full.
TEST_F(MaildirTreeTest, NewPassesOverFoldersWhoseTimeDidNotChange) {
    ageFolders(box);
    ASSERT_EQ(0, import().status);
    CliRun same = on(data, "new", {"--no-progress"});
    EXPECT_EQ("account 'me': 0 added, 0 removed, 0 renamed, 3 files unchanged\n", same.out) << same.err;

    // Writing the file moves the folder's time, so it is saved first and put back after. The
    // delivery into new/ keeps its fresh time and serves as the contrast.
    auto before = fs::last_write_time(box + "/.Sent/cur");
    testsupport::writeFile(box + "/.Sent/cur/400.d:2,S", mail("hidden", "slipped in", "Sat, 1 Jan 2022 10:00:00 +0000"));
    fs::last_write_time(box + "/.Sent/cur", before);
    testsupport::writeFile(box + "/new/500.e", mail("seen", "delivered", "Sun, 2 Jan 2022 10:00:00 +0000"));
    CliRun quick = on(data, "new", {"--no-progress"});
    // The 3 unchanged are the files from the import; the slipped-in file is not counted anywhere.
    // With --full it is the 1 added, and the delivered one joins the unchanged, making 4.
    EXPECT_EQ(0u, quick.out.find("account 'me': 1 added, 0 removed, 0 renamed, 3 files unchanged")) << quick.out;
    CliRun full = on(data, "new", {"--full", "--no-progress"});
    EXPECT_EQ(0u, full.out.find("account 'me': 1 added, 0 removed, 0 renamed, 4 files unchanged")) << full.out;
    EXPECT_EQ(Ids{"hidden@x"}, ids("subject:slipped"));
}

// new reads the rows of the folders it lists only, and appends what changed: a copy of a
// message in a folder that did not change keeps the message when the listed copy goes, and
// flag changes leave the rows written before as they were.
TEST_F(MaildirTreeTest, NewWritesOnlyWhatChangedAndKnowsCopiesElsewhere) {
    // Same content and Message-ID as the inbox message, in a folder that stays untouched after the
    // import.
    fs::copy_file(box + "/cur/100.a:2,S", box + "/.Lists.linux/cur/100.copy:2,S");
    ageFolders(box);
    ASSERT_EQ(0, import().status);
    const std::string rows = data + "/accounts/me/messages.tsv";
    std::string before = testsupport::readFile(rows);

    // This changes the time of cur/ but not that of .Lists.linux/cur, where the copy is. The count
    // must still be 0 removed, and the search must still find the message.
    fs::remove(box + "/cur/100.a:2,S");
    CliRun gone = on(data, "new", {"--no-progress"});
    EXPECT_EQ(0u, gone.out.find("account 'me': 0 added, 0 removed, 0 renamed")) << gone.out << gone.err;
    EXPECT_EQ(Ids{"inbox@x"}, ids("subject:kernel"));
    fs::rename(box + "/.Sent/cur/200.b:2,FRS", box + "/.Sent/cur/200.b:2,RS");
    CliRun renamed = on(data, "new", {"--no-progress"});
    EXPECT_EQ(0u, renamed.out.find("account 'me': 0 added, 0 removed, 1 renamed")) << renamed.out;
    EXPECT_EQ(Ids{}, ids("is:flagged"));

    std::string after = testsupport::readFile(rows);
    // Position 0 means the old content is an unchanged prefix of the new one.
    EXPECT_EQ(0u, after.find(before)) << "appended, not written anew";
    // The file now exists under its new name alone, while the row written at import still holds
    // the old one.
    CliRun show = on(data, "show", {"sent@x"});
    EXPECT_NE(std::string::npos, show.out.find("report attached")) << show.out << show.err;
    CliRun stats = on(data, "stats");
    EXPECT_NE(std::string::npos, stats.out.find("         3          3")) << stats.out;  // in the index, recorded
}

TEST_F(MaildirTreeTest, QueryHabitsOfOtherMailSearches) {
    ASSERT_EQ(0, import().status);
    const std::pair<std::vector<std::string>, Ids> cases[] = {
        // Newest first unless asked otherwise.
        {{"*"}, {"sent@x", "list@x", "inbox@x"}},
        {{"*", "--sort=oldest-first"}, {"inbox@x", "list@x", "sent@x"}},
        {{"*", "--sort=newest-first"}, {"sent@x", "list@x", "inbox@x"}},
        {{"kernel OR date:2021"}, {"sent@x", "inbox@x"}},
        {{"date:2010 OR date:2015"}, {"list@x", "inbox@x"}},
        {{"date:2009..2016 -date:2015"}, {"inbox@x"}},
        {{"date:20211001"}, {"sent@x"}},
        {{"Subject:kernel"}, {"inbox@x"}},
    };
    for (const auto& c : cases) {
        // The first element is the query and the rest are options; for a lone query the range is
        // empty.
        std::vector<std::string> rest(c.first.begin() + 1, c.first.end());
        EXPECT_EQ(c.second, ids(c.first[0], rest)) << c.first[0];
    }
}

TEST_F(MaildirTreeTest, OutputsForProgramsAndMailReaders) {
    ASSERT_EQ(0, import().status);
    CliRun json = on(data, "search", {"*", "--output=json"});
    EXPECT_EQ(0u, json.out.find("{\"total\":3,\"offset\":0,\"hits\":[\n  {\"account\":\"me\"")) << json.out;
    // Checks the end apart from the start, so the fields of the hits in between may change freely.
    EXPECT_EQ("]}\n", json.out.substr(json.out.size() - 3));

    CliRun files0 = on(data, "search", {"date:2010 OR date:2015", "--output=files0"});
    // Each path, the last included, ends in a NUL. It is built with std::string(1, '\0') because
    // appending the literal "\0" would add nothing.
    EXPECT_EQ(box + "/.Lists.linux/new/300.c" + std::string(1, '\0') + box + "/cur/100.a:2,S" + std::string(1, '\0'),
              files0.out);

    std::string links = tmp.file("results");
    ASSERT_EQ(0, on(data, "search", {"--output=links", links, "*"}).status);
    // The same folder is used again with a narrower query: the link to sent stays and the links to
    // list and inbox from the first search must go.
    CliRun again = on(data, "search", {"--output=links", links, "folder:sent"});
    ASSERT_EQ(0, again.status) << again.err;
    EXPECT_EQ("1 links in " + links + "\n", again.out);
    EXPECT_EQ(box + "/.Sent/cur/200.b:2,FRS", fs::read_symlink(links + "/cur/200.b:2,FRS").string());
    // symlink_status looks at the link itself, so a leftover link would be noticed even if its
    // target were gone.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(links + "/new/300.c")));
    EXPECT_TRUE(fs::is_directory(links + "/tmp"));
    // A folder with real mail in it is never emptied.
    CliRun refused = on(data, "search", {"--output=links", box, "*"});
    EXPECT_EQ(1, refused.status);
    EXPECT_NE(std::string::npos, refused.err.find("no link of an earlier search")) << refused.err;
    EXPECT_TRUE(fs::exists(box + "/cur/100.a:2,S"));
}

TEST_F(MaildirTreeTest, ShowKeepsHtmlBlocksAndListsAttachments) {
    ASSERT_EQ(0, import().status);
    CliRun show = on(data, "show", {"sent@x"});
    ASSERT_EQ(0, show.status) << show.err;
    // The body starts after the first empty line, which ends the header block that show prints.
    std::string text = show.out.substr(show.out.find("\n\n") + 2);
    // The paragraph is followed by an empty line, while the div and each list item take one line.
    // The attachment is listed by name, type and decoded size, without its content.
    EXPECT_EQ("monitoring\n\nEXTRA_OECMAKE\none\ntwo\n\nAttachments:\n  report.pdf  application/pdf  16 B\n", text);
    CliRun json = on(data, "show", {"sent@x", "--output=json"});
    EXPECT_NE(std::string::npos, json.out.find("\"attachments\":[{\"name\":\"report.pdf\",\"type\":\"application/pdf\","
                                               "\"size\":16}]}"))
        << json.out;
    EXPECT_NE(std::string::npos, json.out.find("\"body\":\"monitoring\\n\\nEXTRA_OECMAKE")) << json.out;
}

}  // namespace
