/*
 * Checks how files on disk become a list of messages to read. Some tests give text straight to the
 * functions that split an mbox, recognise mail by its first line or drop an envelope line. The
 * others build a small tree in a temporary directory and run scanSources over it, which sorts what
 * it meets into files, ignored and errors. The kind it gives a file matters later, because an mbox
 * holds many messages and any other file is one.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/mail_source.h"
#include "support/test_support.h"

namespace {

using testsupport::writeFile;

struct MboxCase {
    const char* name;
    std::string mbox;
    std::vector<std::string> messages;
};

TEST(MailSourceTest, SplitsMboxAtSeparatorLines) {
    // A separator is a "From " line at the very start or after a blank line, and that blank line
    // belongs to the separator, not to the message before it. So "body 1" ends with one newline,
    // not two.
    const MboxCase cases[] = {
        {"two messages", "From a@x Mon Jan 1 00:00:00 2024\nSubject: one\n\nbody 1\n\n"
                         "From b@x Mon Jan 1 00:00:01 2024\nSubject: two\n\nbody 2\n",
         {"Subject: one\n\nbody 1\n", "Subject: two\n\nbody 2\n"}},
        // "From " inside a paragraph does not start a message; quoted ones lose one '>'.
        {"from in body", "From a@x\nSubject: s\n\nline\nFrom here on\n>From the start\n>>From deeper\n",
         {"Subject: s\n\nline\nFrom here on\nFrom the start\n>From deeper\n"}},
        {"crlf", "From a@x\r\nSubject: s\r\n\r\nb\r\n\r\nFrom b@x\r\nSubject: t\r\n\r\nc\r\n",
         {"Subject: s\r\n\r\nb\r\n", "Subject: t\r\n\r\nc\r\n"}},
        {"no final newline", "From a@x\nSubject: s\n\nlast", {"Subject: s\n\nlast"}},
        {"text before first separator", "junk\n\nFrom a@x\nSubject: s\n\nb\n", {"Subject: s\n\nb\n"}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.messages, cli::splitMbox(c.mbox)) << c.name;
}

TEST(MailSourceTest, RecognisesTheStartOfMail) {
    // A header needs a name without blanks before its colon: "X-Header:value" passes even with no
    // space after the colon, "column one" does not.
    EXPECT_TRUE(cli::looksLikeMail("Return-Path: <a@x>\n"));
    EXPECT_TRUE(cli::looksLikeMail("From a@x Mon Jan 1\n"));
    EXPECT_TRUE(cli::looksLikeMail("X-Header:value"));
    EXPECT_FALSE(cli::looksLikeMail("# A readme\n"));
    EXPECT_FALSE(cli::looksLikeMail("column one\tcolumn: two\n"));
    EXPECT_FALSE(cli::looksLikeMail(":starts with a colon\n"));
    EXPECT_FALSE(cli::looksLikeMail(""));
}

// A tree with a Maildir, loose .eml files, an mbox and files that are no mail: which files
// become messages, in name order, and which are passed over.
TEST(MailSourceTest, WalksMaildirsFoldersAndMboxFiles) {
    testsupport::TempDir dir;
    namespace fs = std::filesystem;
    for (const char* sub : {"box/cur", "box/new", "box/tmp", "box/.hidden", "loose"})
        fs::create_directories(dir.file(sub));
    // Written before file 1, so that name order in the result cannot simply come from the order of
    // creation.
    writeFile(dir.file("box/cur/2:2,S"), "Subject: b\n\nx\n");
    writeFile(dir.file("box/cur/1:2,S"), "garbage that a cur/ folder still counts as mail\n");
    writeFile(dir.file("box/new/3"), "Subject: c\n\nx\n");
    // Maildir delivery writes to tmp/ first and moves the finished file to new/, so what lies here
    // may be incomplete.
    writeFile(dir.file("box/tmp/4"), "Subject: half written\n");
    writeFile(dir.file("box/.hidden/5"), "Subject: hidden\n\nx\n");
    writeFile(dir.file("loose/a.EML"), "not sniffed: the extension says mail\n");
    // Has a "From " line after a blank line, where an mbox would be split. The extension makes it
    // one message, so it must not be listed as an mbox.
    writeFile(dir.file("loose/b.eml"), "From a@x\nSubject: one message\n\n--\n\nFrom 0123 Mon Sep 17 2001\nFrom: b\n");
    // No extension to go by: the leading "From " line makes it an mbox, while "message" below
    // starts with a header and is a single mail.
    writeFile(dir.file("loose/archive"), "From a@x\nSubject: m\n\nx\n");
    writeFile(dir.file("loose/README.md"), "# notes\n");
    writeFile(dir.file("loose/message"), "Subject: sniffed\n\nx\n");
    writeFile(dir.file("single.mbox"), "From a@x\nSubject: m\n\nx\n");

    cli::SourceScan scan = cli::scanSources({dir.file("box"), dir.file("loose"), dir.file("single.mbox")});
    std::vector<std::string> found;
    for (const auto& f : scan.files)
        found.push_back(fs::relative(f.path, dir.path()).string() + (f.kind == cli::MailFile::MBOX ? " mbox" : ""));
    std::vector<std::string> expected = {"box/cur/1:2,S", "box/cur/2:2,S", "box/new/3", "loose/a.EML",
                                         "loose/archive mbox", "loose/b.eml", "loose/message", "single.mbox mbox"};
    EXPECT_EQ(expected, found);
    // Only the readme is reported. The files in tmp/ and .hidden are left out without a word, as
    // they are no mistake of the user's.
    ASSERT_EQ(1u, scan.ignored.size());
    EXPECT_NE(std::string::npos, scan.ignored[0].find("README.md"));
    EXPECT_TRUE(scan.errors.empty());
    uint64_t total = 0;
    // The total covers just the files to be read, so the sizes of ignored files must not be in it.
    for (const auto& f : scan.files) total += f.size;
    EXPECT_EQ(total, scan.totalBytes);
}

TEST(MailSourceTest, StripsTheEnvelopeLineOfOneMessage) {
    // Only the first line goes; the later "From me" is body text and stays.
    EXPECT_EQ("Subject: s\n\nFrom me\n", cli::stripEnvelope("From a@x Mon Jan 1\nSubject: s\n\nFrom me\n"));
    EXPECT_EQ("Subject: s\n", cli::stripEnvelope("Subject: s\n"));
    // An envelope line without a newline has nothing after it, so nothing remains.
    EXPECT_EQ("", cli::stripEnvelope("From a@x"));
}

TEST(MailSourceTest, MissingSourceIsAnError) {
    testsupport::TempDir dir;
    cli::SourceScan scan = cli::scanSources({dir.file("nothing-here")});
    ASSERT_EQ(1u, scan.errors.size());
    EXPECT_NE(std::string::npos, scan.errors[0].find("nothing-here"));
    EXPECT_TRUE(scan.files.empty());
}

// A link back up the tree must not make the walk loop.
TEST(MailSourceTest, DoesNotFollowDirectoryLinks) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.file("box/cur"));
    writeFile(dir.file("box/cur/1"), "Subject: a\n\nx\n");
    // Following the link would find the same mail again as box/cur/loop/cur/1, and so on without
    // end. A count of one also shows that the link itself is not taken for a message.
    std::filesystem::create_directory_symlink(dir.file("box"), dir.file("box/cur/loop"));
    cli::SourceScan scan = cli::scanSources({dir.file("box")});
    EXPECT_EQ(1u, scan.files.size());
}

}  // namespace
