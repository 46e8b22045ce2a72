// Damage to an account's index, backup or merge directories found at start-up, one kind per
// case: init returns, recovery ends within a deadline, every acknowledged write is found
// afterwards, a removed record stays removed, a damaged copy never spreads over a good one,
// and the host is told which account could not be restored in full.
#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

using e2e::w;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

void put32(std::string& bytes, size_t at, int32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xff);
}

int32_t le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return static_cast<int32_t>(v);
}

Strings ids(const std::string& prefix, int count) {
    Strings result;
    for (int i = 0; i < count; ++i) result.push_back(prefix + std::to_string(i));
    return result;
}

// a1: b0..b9 backed up, r0..r4 applied after the last backup (still in the task log's
// applied region); gone1 backed up and removed after, gone2 written and removed after.
// a2: c0..c4 backed up, d0..d2 applied after.
const Strings kBackedUpA1 = ids("b", 10);
const Strings kAppliedA1 = ids("r", 5);
const Strings kBackedUpA2 = ids("c", 5);
const Strings kAppliedA2 = ids("d", 3);

Strings sorted(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    return a;
}

class IndexDamageE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new testsupport::TempDir;
        const std::string data = s_dir->file("pristine");
        const std::string padding(300, 'p');
        auto run = [&](int copyDeltaKiB, const std::function<void(QuarnIndex&)>& writes) {
            e2e::Settings settings;
            settings.copyDeltaSizeKiB = copyDeltaKiB;
            e2e::writeConf(data, settings);
            QuarnIndex index(e2e::accounts({{"a1", data + "/a1"}, {"a2", data + "/a2"}}));
            ASSERT_EQ(0, index.init(w(data), 0));
            writes(index);
            ASSERT_TRUE(index.waitUntilApplied(20000));
            index.unInit();
        };
        // A backup after the first run's writes (CopyDeltaSize 1 KiB), none after the second.
        run(1, [&](QuarnIndex& index) {
            for (const std::string& id : kBackedUpA1) {
                ASSERT_EQ(0, index.insert(w("a1"), w("mail"), e2e::mail(id, padding, id)));
            }
            ASSERT_EQ(0, index.insert(w("a1"), w("mail"), e2e::mail("gone1", "s", "gone1")));
            for (const std::string& id : kBackedUpA2) ASSERT_EQ(0, index.insert(w("a2"), w("mail"), e2e::mail(id, padding, id)));
        });
        for (const char* account : {"a1", "a2"}) {
            ASSERT_EQ(testsupport::readFile(data + "/" + account + "/index/iamglass"),
                      testsupport::readFile(data + "/" + account + "/backup/iamglass"))
                << account << " is backed up";
        }
        run(5120, [&](QuarnIndex& index) {
            for (const std::string& id : kAppliedA1) ASSERT_EQ(0, index.insert(w("a1"), w("mail"), e2e::mail(id, "s", id)));
            ASSERT_EQ(0, index.remove(w("a1"), w("mail"), QuarnField(w("id"), w("gone1"))));
            ASSERT_EQ(0, index.insert(w("a1"), w("mail"), e2e::mail("gone2", "s", "gone2")));
            ASSERT_EQ(0, index.remove(w("a1"), w("mail"), QuarnField(w("id"), w("gone2"))));
            for (const std::string& id : kAppliedA2) ASSERT_EQ(0, index.insert(w("a2"), w("mail"), e2e::mail(id, "s", id)));
        });
        ASSERT_NE(testsupport::readFile(data + "/a1/index/iamglass"), testsupport::readFile(data + "/a1/backup/iamglass"))
            << "the second run's writes are in the index only";
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    static testsupport::TempDir* s_dir;
};

testsupport::TempDir* IndexDamageE2E::s_dir = nullptr;

using Damage = std::function<void(const std::string& data)>;

void truncateHalf(const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); }

void emptyDirectory(const std::string& path) {
    for (const auto& entry : fs::directory_iterator(path)) fs::remove_all(entry.path());
}

// As after a stop inside a batch: the records applied since the backup count as taken
// again, so start-up recovery reverts every index and replays them.
void revertDue(const std::string& data) {
    std::string log = testsupport::readFile(data + "/record.dat");
    put32(log, 12, le32(log, 16));
    testsupport::writeFile(data + "/record.dat", log);
}

Damage both(Damage first, Damage second) {
    return [first, second](const std::string& data) {
        first(data);
        second(data);
    };
}

struct Case {
    const char* name;
    Damage damage;
    Strings a1;             // what a1 holds afterwards
    Strings a2;             // what a2 holds afterwards
    std::set<std::string> reIndex;  // the accounts the host is told to re-index
};

// Notices of accounts to re-index waiting on this thread; their texts are freed.
std::set<std::string> takeReIndexNotices() {
    std::set<std::string> told;
    QuarnThreadMessage message{};
    while (QuarnUtil::peekThreadMessage(message)) {
        if (message.message != QUARNIX_MSG_INDEX_NOTICE) continue;
        EXPECT_EQ(-1004, static_cast<int>(static_cast<intptr_t>(message.wParam)));
        auto* account = reinterpret_cast<char16_t*>(message.lParam);
        if (account == nullptr) {
            ADD_FAILURE() << "a notice without its account";
            continue;
        }
        told.insert(testsupport::u8(account));
        QuarnUtil::releaseWString(account);
    }
    return told;
}

// Starts the engine on a damaged copy and checks what it kept; then once more.
void startDamaged(const std::string& data, const Case& c) {
    const uint32_t me = QuarnUtil::currentThreadId();
    QuarnIndex index(e2e::accounts({{"a1", data + "/a1"}, {"a2", data + "/a2"}}));
    ASSERT_EQ(0, index.init(w(data), me));
    // Within seconds: no open is retried for damage that stays.
    ASSERT_TRUE(index.waitUntilApplied(15000));
    const std::set<std::string> told = takeReIndexNotices();
    EXPECT_EQ(c.reIndex, told);
    for (const auto& [account, expected] : {std::make_pair("a1", c.a1), std::make_pair("a2", c.a2)}) {
        Strings found = e2e::allMail(index, account);
        if (told.count(account) != 0) {
            // Replayed onto what was kept: an insert may be there twice, as the notice says.
            found.erase(std::unique(found.begin(), found.end()), found.end());
        }
        EXPECT_EQ(expected, found) << account;
    }
    // The engine goes on taking writes.
    ASSERT_EQ(0, index.insert(w("a1"), w("mail"), e2e::mail("after", "s", "after")));
    ASSERT_TRUE(index.waitUntilApplied(15000));
    EXPECT_EQ(Strings{"after"}, e2e::hits(index, "a1", "mail", e2e::query("id", "after")));
    index.unInit();
    // A second start with a revert due finds every backup usable again: nothing to
    // re-index, and everything back.
    revertDue(data);
    QuarnIndex again(e2e::accounts({{"a1", data + "/a1"}, {"a2", data + "/a2"}}));
    ASSERT_EQ(0, again.init(w(data), me));
    ASSERT_TRUE(again.waitUntilApplied(15000));
    EXPECT_EQ(std::set<std::string>(), takeReIndexNotices());
    Strings a1 = e2e::allMail(again, "a1");
    if (told.count("a1") != 0) a1.erase(std::unique(a1.begin(), a1.end()), a1.end());
    EXPECT_EQ(sorted(c.a1, {"after"}), a1);
    EXPECT_EQ(c.a2, e2e::allMail(again, "a2"));
    again.unInit();
}

TEST_F(IndexDamageE2E, EveryAcknowledgedWriteSurvivesEachDamage) {
    const Strings allA1 = sorted(kBackedUpA1, kAppliedA1);
    const Strings allA2 = sorted(kBackedUpA2, kAppliedA2);
    auto at = [](const std::string& relative) {
        return [relative](const std::string& data) { return data + "/" + relative; };
    };
    auto write = [at](const std::string& relative, const std::string& bytes) -> Damage {
        return [=](const std::string& d) { testsupport::writeFile(at(relative)(d), bytes); };
    };
    auto remove = [at](const std::string& relative) -> Damage {
        return [=](const std::string& d) { fs::remove_all(at(relative)(d)); };
    };
    auto halve = [at](const std::string& relative) -> Damage {
        return [=](const std::string& d) { truncateHalf(at(relative)(d)); };
    };
    auto empty = [at](const std::string& relative) -> Damage {
        return [=](const std::string& d) { emptyDirectory(at(relative)(d)); };
    };
    const std::string garbage(300, '\x7f');
    const Case cases[] = {
        {"undamaged", [](const std::string&) {}, allA1, allA2, {}},
        {"revert due, undamaged", revertDue, allA1, allA2, {}},
        // The index: reverted to the backup, and the writes applied since replayed.
        {"empty iamglass of the index", write("a1/index/iamglass", ""), allA1, allA2, {}},
        {"garbage iamglass of the index", write("a1/index/iamglass", garbage), allA1, allA2, {}},
        {"index without iamglass", remove("a1/index/iamglass"), allA1, allA2, {}},
        {"truncated postlist of the index", halve("a1/index/postlist.glass"), allA1, allA2, {}},
        {"missing termlist of the index", remove("a1/index/termlist.glass"), allA1, allA2, {}},
        {"garbage termlist of the index", write("a1/index/termlist.glass", garbage), allA1, allA2, {}},
        {"index directory emptied", empty("a1/index"), allA1, allA2, {}},
        {"index directory deleted", remove("a1/index"), allA1, allA2, {}},
        {"damaged index of the other account", write("a2/index/iamglass", garbage), allA1, allA2, {}},
        {"damaged index, revert due", both(write("a1/index/iamglass", garbage), revertDue), allA1, allA2, {}},
        // The backup: the next backup replaces it; a revert keeps the index instead.
        {"garbage iamglass of the backup", write("a1/backup/iamglass", garbage), allA1, allA2, {}},
        {"backup deleted", remove("a1/backup"), allA1, allA2, {}},
        {"empty iamglass of the backup, revert due", both(write("a1/backup/iamglass", ""), revertDue), allA1, allA2,
         {"a1"}},
        {"truncated postlist of the backup, revert due", both(halve("a1/backup/postlist.glass"), revertDue), allA1,
         allA2, {"a1"}},
        {"backup directory emptied, revert due", both(empty("a1/backup"), revertDue), allA1, allA2, {"a1"}},
        {"backup deleted, revert due", both(remove("a1/backup"), revertDue), allA1, allA2, {"a1"}},
        // Both: only what the task log holds can come back.
        {"index and backup damaged", both(write("a1/index/iamglass", garbage), write("a1/backup/iamglass", "")),
         kAppliedA1, allA2, {"a1"}},
        // The merge directories: leftovers go, an old index set aside comes back.
        {"garbage merge directory",
         [&](const std::string& d) {
             fs::create_directory(d + "/a1/merge");
             testsupport::writeFile(d + "/a1/merge/iamglass", garbage);
             testsupport::writeFile(d + "/a1/merge/postlist.glass", garbage);
         },
         allA1, allA2, {}},
        {"empty merge directory", [&](const std::string& d) { fs::create_directory(d + "/a1/merge"); }, allA1, allA2,
         {}},
        {"garbage old index beside the index",
         [&](const std::string& d) {
             fs::create_directory(d + "/a1/index.old");
             testsupport::writeFile(d + "/a1/index.old/iamglass", garbage);
         },
         allA1, allA2, {}},
        {"garbage old index in place of the index",
         [&](const std::string& d) {
             fs::rename(d + "/a1/index", d + "/a1/index.old");
             testsupport::writeFile(d + "/a1/index.old/iamglass", garbage);
         },
         allA1, allA2, {}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = s_dir->file("case" + std::to_string(round++));
        fs::copy(s_dir->file("pristine"), data, fs::copy_options::recursive);
        c.damage(data);
        startDamaged(data, c);
    }
}

}  // namespace
