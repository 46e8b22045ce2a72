// Damage already on disk at start-up, one kind per case, on a data directory whose task
// log holds applied writes and writes still queued: init returns, every acknowledged write
// whose record is whole is found afterwards, a removed record stays removed, and the host
// is told what could not be kept.
#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

using e2e::w;
using testsupport::waitUntil;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// Goes through unsigned char because a plain char of 0x80 or more could be sign-extended and spill
// ones into the higher bytes. The bytes 2c 01 00 00 give 300. The caller must make sure that at +
// 3 lies inside the string.
int32_t le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return static_cast<int32_t>(v);
}

// Inverse of le32. It overwrites four existing bytes and never grows the string.
void put32(std::string& bytes, size_t at, int32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xff);
}

const Strings kApplied{"m0", "m1", "m2", "m3"};
const Strings kQueued{"q0", "q1", "q2", "q3", "q4"};

// Writes m0..m3 (and "gone", removed again) and lets them be applied; then q0..q4 are
// written, and the account's directory is put back to what it was before them, with the
// log's header marking q0..q4 queued again: as after a stop before the worker reached them.
class TaskLogDamageE2E : public ::testing::Test {
protected:
    // Builds the pristine directory with two engine runs, copying the account directory and
    // reading the log between them. Mixing the account from after the first run with the log from
    // after the second is what leaves q0..q4 queued but not applied.
    static void SetUpTestSuite() {
        s_dir = new testsupport::TempDir;
        const std::string data = s_dir->file("pristine");
        e2e::writeConf(data);
        const std::string account = data + "/a1";
        auto run = [&](const Strings& ids, bool withGone) {
            QuarnIndex index(e2e::accounts({{"a1", account}}));
            ASSERT_EQ(0, index.init(w(data), 0));
            for (const std::string& id : ids) ASSERT_EQ(0, index.insert(w("a1"), w("mail"), e2e::mail(id, "s", id)));
            if (withGone) {
                ASSERT_EQ(0, index.insert(w("a1"), w("mail"), e2e::mail("gone", "s", "gone")));
                ASSERT_EQ(0, index.remove(w("a1"), w("mail"), QuarnField(w("id"), w("gone"))));
            }
            ASSERT_TRUE(index.waitUntilApplied(20000));
            index.unInit();
        };
        run(kApplied, true);
        // Must be read before the second run moves the header on: the word at offset 4 is where
        // the records end, and so where q0 will start.
        const std::string first = testsupport::readFile(data + "/record.dat");
        fs::copy(account, s_dir->file("a1-before"), fs::copy_options::recursive);
        run(kQueued, false);
        // The directory is emptied first because fs::copy without an overwrite option fails on
        // files that exist, and files added by the second run would otherwise stay.
        fs::remove_all(account);
        fs::copy(s_dir->file("a1-before"), account, fs::copy_options::recursive);
        std::string log = testsupport::readFile(data + "/record.dat");
        // Offsets 8 and 12 go back to the end of the first run's records and offset 16 to its
        // value at that time. Offset 4 keeps the second run's end, so the queued records still
        // count as part of the log.
        put32(log, 8, le32(first, 4));
        put32(log, 12, le32(first, 4));
        put32(log, 16, le32(first, 16));
        testsupport::writeFile(data + "/record.dat", log);
        // Where each queued record starts.
        for (int32_t at = le32(first, 4); at < le32(log, 4); at += 8 + le32(log, at + 4)) s_queuedAt.push_back(at);
        // A record takes 8 bytes plus the size stored at its offset 4, so a size of 40 puts the
        // next start 48 bytes on. A wrong step would give another count, and the cases index at[0]
        // to at[4] unchecked.
        ASSERT_EQ(kQueued.size(), s_queuedAt.size());
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    static testsupport::TempDir* s_dir;
    // Byte offsets from the start of record.dat; they hold for every case because each one damages
    // a fresh copy of the same log.
    static std::vector<int32_t> s_queuedAt;
};

testsupport::TempDir* TaskLogDamageE2E::s_dir = nullptr;
std::vector<int32_t> TaskLogDamageE2E::s_queuedAt;

struct Case {
    const char* name;
    // Changes the copy of the data directory; at: where each queued record starts.
    std::function<void(const std::string& data, const std::vector<int32_t>& at)> damage;
    Strings lost;       // queued writes whose records the damage destroyed
    int initCode;       // what init returns
    bool notice;        // whether the host is told that part of the log was set aside
};

// Rewrites the whole file, so an edit may change the log's length as well as its bytes.
void editLog(const std::string& data, const std::function<void(std::string&)>& edit) {
    std::string bytes = testsupport::readFile(data + "/record.dat");
    edit(bytes);
    testsupport::writeFile(data + "/record.dat", bytes);
}

TEST_F(TaskLogDamageE2E, IntactAcknowledgedWritesSurviveEachDamage) {
    using At = const std::vector<int32_t>&;
    // Offsets are relative to a record's start: its first bytes are the magic, the size is at 4
    // and the op code at 8. Cutting at at[4] + 11 therefore leaves q4 its 8-byte prefix and 3
    // bytes of content. A wrong size on q3 loses nothing, since the record's own bytes are whole.
    // A deleted log loses the queue without a notice, as there is no damaged file to keep.
    const Case cases[] = {
        {"undamaged", [](const std::string&, At) {}, {}, 0, false},
        {"tail cut inside the last record",
         [](const std::string& d, At at) { editLog(d, [&](std::string& b) { b.resize(at[4] + 11); }); }, {"q4"}, 0,
         true},
        {"cut at the first queued record",
         [](const std::string& d, At at) { editLog(d, [&](std::string& b) { b.resize(at[0]); }); }, kQueued, 0, true},
        {"flipped magic in the middle",
         [](const std::string& d, At at) { editLog(d, [&](std::string& b) { b[at[2]] ^= 0x20; }); }, {"q2"}, 0, true},
        {"size of a record too large",
         [](const std::string& d, At at) { editLog(d, [&](std::string& b) { put32(b, at[3] + 4, le32(b, at[3] + 4) + 5); }); },
         {}, 0, true},
        {"unknown op code",
         [](const std::string& d, At at) { editLog(d, [&](std::string& b) { b[at[1] + 8] = 99; }); }, {"q1"}, 0, true},
        {"flipped version", [](const std::string& d, At) { editLog(d, [](std::string& b) { b[3] ^= 0x10; }); }, {}, 0,
         true},
        {"queued boundary off a record start",
         [](const std::string& d, At at) { editLog(d, [&](std::string& b) { put32(b, 8, at[1] + 2); }); }, {}, 0,
         true},
        {"header overwritten",
         [](const std::string& d, At) { editLog(d, [](std::string& b) { b.replace(4, 16, std::string(16, '\x5a')); }); },
         {}, 0, true},
        {"empty record.dat", [](const std::string& d, At) { testsupport::writeFile(d + "/record.dat", ""); }, kQueued,
         0, true},
        {"garbage record.dat",
         [](const std::string& d, At) { testsupport::writeFile(d + "/record.dat", std::string(300, '\x7f')); },
         kQueued, 0, true},
        {"deleted record.dat", [](const std::string& d, At) { fs::remove(d + "/record.dat"); }, kQueued, 0, false},
        {"schema without a primary key",
         [](const std::string& d, At) {
             std::string schema = e2e::mailSchema();
             // 14 is the length of the line with its newline. If the schema lacked the line, find
             // would give npos and erase would throw, so the case cannot run undamaged.
             schema.erase(schema.find("PrimaryKey=id\n"), 14);
             testsupport::writeFile(d + "/conf/mail.ini", schema);
         },
         {}, -557, false},
        {"primary key naming no field",
         [](const std::string& d, At) {
             std::string schema = e2e::mailSchema();
             // Replaces 13 characters, without the newline, so the line stays separate from the
             // next.
             schema.replace(schema.find("PrimaryKey=id"), 13, "PrimaryKey=key");
             testsupport::writeFile(d + "/conf/mail.ini", schema);
         },
         {}, -557, false},
        {"settings missing", [](const std::string& d, At) { fs::remove(d + "/conf/quarnix.ini"); }, {}, -101, false},
    };
    // init gets this thread's id, and the messages are peeked on the same thread.
    const uint32_t me = QuarnUtil::currentThreadId();
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = s_dir->file("case" + std::to_string(round++));
        fs::copy(s_dir->file("pristine"), data, fs::copy_options::recursive);
        c.damage(data, s_queuedAt);
        QuarnIndex index(e2e::accounts({{"a1", data + "/a1"}}));
        ASSERT_EQ(c.initCode, index.init(w(data), me));
        QuarnThreadMessage message{};
        bool told = false;
        // Runs until the queue is empty, so no message is left to be counted in the next case. It
        // does not wait, so a notice has to be posted before init returns.
        while (QuarnUtil::peekThreadMessage(message)) {
            if (message.message != QUARNIX_MSG_TASK_LOG_NOTICE) continue;
            told = true;
            EXPECT_EQ(-911, static_cast<int>(static_cast<intptr_t>(message.wParam)));
            // lParam carries a string that the receiver owns; it is released only after its last
            // use.
            auto* path = reinterpret_cast<char16_t*>(message.lParam);
            ASSERT_NE(nullptr, path);
            EXPECT_TRUE(testsupport::pathExists(testsupport::u8(path))) << "the damaged file is kept";
            QuarnUtil::releaseWString(path);
        }
        EXPECT_EQ(c.notice, told);
        // Cases in which init fails end here, after checking that no notice came.
        if (c.initCode != 0) continue;
        ASSERT_TRUE(waitUntil([&] { return index.isReady(); }));
        ASSERT_TRUE(index.waitUntilApplied(20000));
        // The set sorts the names, and the hits must come in that order. With q2 lost, m0 to m3,
        // q0, q1, q3 and q4 remain. Comparing whole lists also catches a returned "gone" or a
        // write applied twice.
        std::set<std::string> expected(kApplied.begin(), kApplied.end());
        for (const std::string& id : kQueued) expected.insert(id);
        for (const std::string& id : c.lost) expected.erase(id);
        EXPECT_EQ(Strings(expected.begin(), expected.end()), e2e::allMail(index, "a1"));
        // The engine goes on taking writes.
        ASSERT_EQ(0, index.insert(w("a1"), w("mail"), e2e::mail("after", "s", "after")));
        ASSERT_TRUE(index.waitUntilApplied(20000));
        EXPECT_EQ(1u, e2e::hits(index, "a1", "mail", e2e::query("id", "after")).size());
        index.unInit();
    }
}

}  // namespace
