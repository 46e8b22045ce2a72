#include <gtest/gtest.h>

#include "cli/meta_store.h"
#include "support/test_support.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;

cli::MetaRow row(const std::string& id, const std::string& subject, const std::string& path = "", int part = 0) {
    return cli::MetaRow{id, {"2024-01-01 00:00:00", "A <a@x>", subject}, {path, part, 10, 20}};
}

TEST(MetaStoreTest, KeepsTextsAndLocationsAndSurvivesACutLine) {
    testsupport::TempDir tmp;
    std::string path = tmp.file("messages.tsv");
    std::string error;
    {
        cli::MetaStore store;
        ASSERT_TRUE(store.load(path, error));
        EXPECT_EQ(0u, store.size());
        ASSERT_TRUE(store.add(row("id1", "tab\there\nand \\ slash", "/m/cur/a\tb:2,S"), error));
    }
    // A crash in the middle of a line leaves a piece without its newline; a line of an
    // earlier version has no location.
    writeFile(tmp.file("old.tsv"), "old\t2020-01-01 00:00:00\tB <b@x>\told subject\n");
    writeFile(path, readFile(path) + "id2\t2024");
    cli::MetaStore store;
    ASSERT_TRUE(store.load(path, error));
    EXPECT_EQ(1u, store.size());
    ASSERT_TRUE(store.find("id1"));
    EXPECT_EQ("tab\there\nand \\ slash", store.find("id1")->subject);
    ASSERT_TRUE(store.location("id1"));
    EXPECT_EQ("/m/cur/a\tb:2,S", store.location("id1")->path);
    EXPECT_EQ(10u, store.location("id1")->size);
    EXPECT_EQ(20, store.location("id1")->mtime);
    EXPECT_TRUE(store.knows("/m/cur/a\tb:2,S", 0));
    EXPECT_FALSE(store.contains("id2"));
    // A second file of the same message, the third message of an mbox.
    ASSERT_TRUE(store.add(row("id1", "copy", "/m/cur/copy"), error));
    ASSERT_TRUE(store.add(row("id3", "three", "/m/box.mbox", 3), error));
    store.close();

    cli::MetaStore again;
    ASSERT_TRUE(again.load(path, error));
    EXPECT_EQ(2u, again.size());
    EXPECT_EQ(3u, again.rows().size());
    EXPECT_EQ("tab\there\nand \\ slash", again.find("id1")->subject);  // the first file's
    EXPECT_EQ(3, again.location("id3")->part);

    cli::MetaStore old;
    ASSERT_TRUE(old.load(tmp.file("old.tsv"), error));
    EXPECT_TRUE(old.contains("old"));
    EXPECT_EQ(nullptr, old.location("old"));
}

TEST(MetaStoreTest, RewriteReplacesEveryRow) {
    testsupport::TempDir tmp;
    std::string path = tmp.file("messages.tsv");
    std::string error;
    cli::MetaStore store;
    ASSERT_TRUE(store.load(path, error));
    ASSERT_TRUE(store.add(row("a", "A", "/a"), error));
    ASSERT_TRUE(store.add(row("b", "B", "/b"), error));
    ASSERT_TRUE(store.rewrite({row("b", "B", "/b2"), row("c", "C", "/c")}, error)) << error;
    EXPECT_FALSE(store.contains("a"));
    EXPECT_EQ("/b2", store.location("b")->path);
    ASSERT_TRUE(store.add(row("d", "D", "/d"), error));  // appends after a rewrite
    cli::MetaStore again;
    ASSERT_TRUE(again.load(path, error));
    EXPECT_EQ(3u, again.size());
    EXPECT_FALSE(again.contains("a"));
    EXPECT_TRUE(again.knows("/d", 0));
    EXPECT_FALSE(testsupport::pathExists(path + ".new"));
}

TEST(MetaStoreTest, SourcesAreListedOnce) {
    testsupport::TempDir tmp;
    std::string file = tmp.file("sources.txt");
    std::string error;
    ASSERT_TRUE(cli::addSources(file, {"/a", "/b"}, error));
    ASSERT_TRUE(cli::addSources(file, {"/b", "/c"}, error));
    std::vector<std::string> sources;
    ASSERT_TRUE(cli::loadSources(file, sources, error));
    EXPECT_EQ((std::vector<std::string>{"/a", "/b", "/c"}), sources);
}

}  // namespace
