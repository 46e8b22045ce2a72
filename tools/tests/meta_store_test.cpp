#include <gtest/gtest.h>

#include <set>
#include <string_view>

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

// new appends what changed: gone lines take back the rows before them with their
// location, never the rows written after them.
TEST(MetaStoreTest, ChangesAppendAndTakeBackEarlierRowsOnly) {
    testsupport::TempDir tmp;
    std::string path = tmp.file("messages.tsv");
    std::string error;
    cli::MetaStore store;
    ASSERT_TRUE(store.load(path, error));
    ASSERT_TRUE(store.add(row("a", "A", "/m/cur/a:2,"), error));
    ASSERT_TRUE(store.add(row("b", "B", "/m/cur/b"), error));
    ASSERT_TRUE(store.add(row("old", "legacy"), error));
    std::string before = readFile(path);
    // a is renamed by a flag change; b is written over in place and read again.
    ASSERT_TRUE(store.change({{"/m/cur/a:2,", 0, 0, 0}, {"/m/cur/b", 0, 0, 0}},
                             {row("a", "A", "/m/cur/a:2,S"), row("b", "B2", "/m/cur/b")}, error))
        << error;
    EXPECT_EQ(0u, readFile(path).find(before));  // appended, not rewritten
    for (cli::MetaStore* s : {&store, static_cast<cli::MetaStore*>(nullptr)}) {
        cli::MetaStore again;
        if (!s) {
            ASSERT_TRUE(again.load(path, error));
        }
        const cli::MetaStore& m = s ? *s : again;
        EXPECT_EQ(3u, m.rows().size());
        EXPECT_FALSE(m.knows("/m/cur/a:2,", 0));
        EXPECT_EQ("/m/cur/a:2,S", m.location("a")->path);
        EXPECT_EQ("B2", m.find("b")->subject);
        EXPECT_TRUE(m.contains("old"));
    }
}

// Loaded for some folders only: the others' rows are not decoded, but what holds a
// message there can still be asked, gone lines included.
TEST(MetaStoreTest, LoadsWholeOnlyTheRowsTheFilterWants) {
    testsupport::TempDir tmp;
    std::string path = tmp.file("messages.tsv");
    std::string error;
    {
        cli::MetaStore store;
        ASSERT_TRUE(store.load(path, error));
        for (const auto& r : {row("x", "X", "/m/a/cur/x"), row("x", "X", "/m/b/cur/x"), row("y", "Y", "/m/b/cur/y"),
                              row("z", "Z", "/m/b/cur/z"), row("w", "W", "/m/a/cur/w"), row("old", "legacy")})
            ASSERT_TRUE(store.add(r, error));
        ASSERT_TRUE(store.change({{"/m/b/cur/z", 0, 0, 0}}, {}, error));
    }
    cli::MetaStore store;
    ASSERT_TRUE(store.load(path, error, [](std::string_view p) { return p.substr(0, 5) == "/m/a/"; }));
    EXPECT_EQ(3u, store.rows().size());  // x and w of a, and the row without a file
    EXPECT_TRUE(store.contains("old"));
    EXPECT_FALSE(store.contains("y"));
    EXPECT_EQ((std::set<std::string>{"x", "y"}), store.heldElsewhere({"x", "y", "z", "w"}));
    EXPECT_FALSE(store.rewrite({}, error));  // would lose the rows of b
    EXPECT_EQ(5u, [&] {  // z was taken back
        cli::MetaStore whole;
        whole.load(path, error);
        return whole.rows().size();
    }());
}

// Loaded for a few ids (the hits a search shows): their rows as a whole load has them,
// gone lines included, and nothing of the others; such a store writes nothing. Ids short
// and long, with the same first eight bytes as other rows' and with their own.
TEST(MetaStoreTest, LoadsTheRowsOfSomeIdsOnly) {
    for (const auto& [before, after] : {std::pair<std::string, std::string>{"", ""}, {"", "-0000000"}, {"message-", ""}}) {
        SCOPED_TRACE(before + "ID" + after);
        auto id = [&, before = before, after = after](const char* base) { return before + base + after; };
        testsupport::TempDir tmp;
        std::string path = tmp.file("messages.tsv");
        std::string error;
        {
            cli::MetaStore store;
            ASSERT_TRUE(store.load(path, error));
            for (const auto& r : {row(id("x"), "X", "/m/cur/x"), row(id("y"), "Y", "/m/cur/y"),
                                  row(id("z"), "Z", "/m/cur/z"), row(id("old"), "legacy")})
                ASSERT_TRUE(store.add(r, error));
            // x renamed by a flag change; z written over in place and read again; y gone.
            ASSERT_TRUE(store.change({{"/m/cur/x", 0, 0, 0}, {"/m/cur/z", 0, 0, 0}, {"/m/cur/y", 0, 0, 0}},
                                     {row(id("x"), "X", "/m/cur/x:2,S"), row(id("z"), "Z2", "/m/cur/z")}, error));
        }
        cli::MetaStore whole;
        ASSERT_TRUE(whole.load(path, error));
        const std::string written = readFile(path);
        for (const cli::MetaStore::IdSet& ids : {cli::MetaStore::IdSet{id("x"), id("z")},
                                                 cli::MetaStore::IdSet{id("y"), id("old")},
                                                 cli::MetaStore::IdSet{id("nothing")}}) {
            cli::MetaStore some;
            ASSERT_TRUE(some.loadRowsOf(path, ids, error));
            for (const char* base : {"x", "y", "z", "old", "nothing"}) {
                SCOPED_TRACE(base);
                const std::string one = id(base);
                const bool asked = ids.count(one) != 0;
                EXPECT_EQ(asked && whole.contains(one), some.contains(one));
                if (!asked || !whole.contains(one)) continue;
                EXPECT_EQ(whole.find(one)->subject, some.find(one)->subject);
                const cli::MessageLocation* there = whole.location(one);
                EXPECT_EQ(there ? there->path : "-", some.location(one) ? some.location(one)->path : "-");
            }
            EXPECT_FALSE(some.add(row(id("new"), "N", "/m/cur/new"), error));
            EXPECT_FALSE(some.rewrite({}, error));
        }
        EXPECT_EQ(written, readFile(path));
    }
}

// A file large enough for a row index: the rows of some ids as a whole load has them
// when the index is made, after lines appended beyond it (gone lines that take back rows
// it holds among them), once it is damaged, and after the file is written anew.
TEST(MetaStoreTest, RowsOfSomeIdsThroughTheRowIndex) {
    testsupport::TempDir tmp;
    const std::string path = tmp.file("messages.tsv");
    const std::string indexPath = tmp.file("messages.idx");
    std::string error;
    auto id = [](int i) { return "message-" + std::to_string(i) + "@example.org"; };
    auto where = [](int i, const char* flags = "") { return "/m/cur/" + std::to_string(i) + flags; };
    auto expectSameRows = [&](const char* stage) {
        SCOPED_TRACE(stage);
        cli::MetaStore whole;
        ASSERT_TRUE(whole.load(path, error));
        cli::MetaStore::IdSet ids;
        for (int i = 0; i < 3200; i += 7) ids.insert(id(i));
        for (int i : {1, 2, 3, 4, 5, 6, 8, 9, 10, 3199}) ids.insert(id(i));
        cli::MetaStore some;
        ASSERT_TRUE(some.loadRowsOf(path, ids, error));
        size_t found = 0;
        for (const std::string& one : ids) {
            SCOPED_TRACE(one);
            ASSERT_EQ(whole.contains(one), some.contains(one));
            if (!whole.contains(one)) continue;
            ++found;
            EXPECT_EQ(whole.find(one)->subject, some.find(one)->subject);
            const cli::MessageLocation* there = whole.location(one);
            ASSERT_EQ(there != nullptr, some.location(one) != nullptr);
            if (there) {
                EXPECT_EQ(there->path, some.location(one)->path);
            }
        }
        EXPECT_GT(found, ids.size() / 2);
    };
    {
        cli::MetaStore store;
        ASSERT_TRUE(store.load(path, error));
        std::vector<cli::MetaRow> rows;
        for (int i = 0; i < 3000; ++i) rows.push_back(row(id(i), "S" + std::to_string(i), where(i)));
        ASSERT_TRUE(store.change({}, rows, error));
        // Gone, renamed by a flag change, and written over in place.
        ASSERT_TRUE(store.change({{where(1), 0, 0, 0}, {where(2), 0, 0, 0}, {where(3), 0, 0, 0}},
                                 {row(id(2), "renamed", where(2, ":2,S")), row(id(3), "again", where(3))}, error));
    }
    ASSERT_GT(readFile(path).size(), 128u * 1024);
    expectSameRows("index made");
    ASSERT_FALSE(readFile(indexPath).empty());
    expectSameRows("index read");
    {
        cli::MetaStore store;
        ASSERT_TRUE(store.load(path, error));
        std::vector<cli::MetaRow> rows;
        for (int i = 3000; i < 3200; ++i) rows.push_back(row(id(i), "T" + std::to_string(i), where(i)));
        rows.push_back(row(id(5), "moved", where(5, ":2,R")));
        ASSERT_TRUE(store.change(
            {{where(4), 0, 0, 0}, {where(5), 0, 0, 0}, {where(2, ":2,S"), 0, 0, 0}, {where(3000), 0, 0, 0}}, rows,
            error));
        ASSERT_TRUE(store.change({{where(3001), 0, 0, 0}}, {row(id(6), "twice", where(6, ":2,T"))}, error));
    }
    expectSameRows("lines appended beyond the index");
    // One byte of the id hash of every entry: each would lose its row.
    std::string damaged = readFile(indexPath);
    for (size_t at = damaged.size() - 16; at > 64; at -= 16) damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
    writeFile(indexPath, damaged);
    expectSameRows("index damaged");
    writeFile(indexPath, damaged.substr(0, 30));
    expectSameRows("index cut short");
    {
        cli::MetaStore store;
        ASSERT_TRUE(store.load(path, error));
        ASSERT_TRUE(store.compact(error)) << error;
        ASSERT_TRUE(store.add(row(id(9), "after", where(9, ":2,F")), error));
    }
    expectSameRows("file written anew");
}

// Once gone lines and the rows they took back are half the file, it is written anew.
TEST(MetaStoreTest, CompactsWhenHalfTheFileNoLongerCounts) {
    testsupport::TempDir tmp;
    std::string path = tmp.file("messages.tsv");
    std::string error;
    cli::MetaStore store;
    ASSERT_TRUE(store.load(path, error));
    std::vector<cli::MetaRow> rows;
    for (int i = 0; i < 2000; ++i) rows.push_back(row("id" + std::to_string(i), "S", "/m/cur/" + std::to_string(i)));
    ASSERT_TRUE(store.change({}, rows, error));
    std::vector<cli::MessageLocation> gone;
    for (int i = 0; i < 400; ++i) gone.push_back(rows[static_cast<size_t>(i)].location);
    ASSERT_TRUE(store.change(gone, {}, error));
    EXPECT_FALSE(store.wantsCompaction());  // 800 of 2400 lines
    gone.clear();
    for (int i = 400; i < 800; ++i) gone.push_back(rows[static_cast<size_t>(i)].location);
    ASSERT_TRUE(store.change(gone, {}, error));
    cli::MetaStore reloaded;  // the counts after a load are the ones of the store that wrote
    ASSERT_TRUE(reloaded.load(path, error, [](std::string_view) { return false; }));
    EXPECT_TRUE(reloaded.wantsCompaction());  // 1600 of 2800
    ASSERT_TRUE(reloaded.compact(error)) << error;
    EXPECT_FALSE(reloaded.wantsCompaction());
    EXPECT_EQ(std::string::npos, readFile(path).find("\tgone\t"));
    EXPECT_EQ(1200u, reloaded.rows().size());
    EXPECT_FALSE(reloaded.knows("/m/cur/799", 0));
    EXPECT_TRUE(reloaded.knows("/m/cur/800", 0));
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
