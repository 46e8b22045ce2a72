// The account node under I/O errors of the storage library's own files: a commit or a
// sync that fails must never count as applied, and a merge must never install an
// incomplete index. The faults come from definitions of open, fsync, fdatasync and rename
// in this test executable, which take precedence over the C library's for the library
// too; each fails a number of calls on paths that end as a rule says.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "account/account_node_fixture.h"

namespace {

enum class FaultOp { kNone, kOpen, kSync, kRename };

struct FaultRule {
    FaultOp op = FaultOp::kNone;
    std::string pathSuffix;
    int failures = 0;  // calls still to fail
    int failed = 0;
};

std::mutex g_ruleMutex;
FaultRule g_rule;

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool shouldFail(FaultOp op, const std::string& path) {
    std::lock_guard<std::mutex> guard(g_ruleMutex);
    if (g_rule.op != op || g_rule.failures <= 0 || !endsWith(path, g_rule.pathSuffix)) return false;
    --g_rule.failures;
    ++g_rule.failed;
    return true;
}

std::string pathOfFd(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

class FaultScope {
public:
    FaultScope(FaultOp op, const std::string& pathSuffix, int failures) {
        std::lock_guard<std::mutex> guard(g_ruleMutex);
        g_rule = FaultRule{op, pathSuffix, failures, 0};
    }
    ~FaultScope() { clear(); }
    static void clear() {
        std::lock_guard<std::mutex> guard(g_ruleMutex);
        g_rule.op = FaultOp::kNone;
    }
    static int failed() {
        std::lock_guard<std::mutex> guard(g_ruleMutex);
        return g_rule.failed;
    }
};

int openWithMode(const char* name, const char* path, int flags, va_list args) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) mode = static_cast<mode_t>(va_arg(args, int));
    if (shouldFail(FaultOp::kOpen, path)) {
        errno = EIO;
        return -1;
    }
    return real<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}

}  // namespace

// Default visibility: the build hides symbols, and these must be seen by the libraries.
#define FAULT_EXPORT __attribute__((visibility("default")))
extern "C" {
FAULT_EXPORT int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    int fd = openWithMode("open", path, flags, args);
    va_end(args);
    return fd;
}
FAULT_EXPORT int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    int fd = openWithMode("open64", path, flags, args);
    va_end(args);
    return fd;
}
FAULT_EXPORT int fsync(int fd) {
    if (shouldFail(FaultOp::kSync, pathOfFd(fd))) {
        errno = EIO;
        return -1;
    }
    return real<int (*)(int)>("fsync")(fd);
}
FAULT_EXPORT int fdatasync(int fd) {
    if (shouldFail(FaultOp::kSync, pathOfFd(fd))) {
        errno = EIO;
        return -1;
    }
    return real<int (*)(int)>("fdatasync")(fd);
}
FAULT_EXPORT int rename(const char* from, const char* to) {
    if (shouldFail(FaultOp::kRename, to)) {
        errno = EIO;
        return -1;
    }
    return real<int (*)(const char*, const char*)>("rename")(from, to);
}
}

class AccountIoFaultTest : public AccountNodeTest {
protected:
    void TearDown() override {
        FaultScope::clear();
        AccountNodeTest::TearDown();
    }
    void insertNotes(int from, int to) {
        for (int i = from; i < to; ++i) {
            insertMail({{"id", std::to_string(i)}, {"subject", "s"}, {"body", "body text"}, {"note", "n" + std::to_string(i)}});
        }
    }
    static std::vector<std::string> notes(int from, int to) {
        std::vector<std::string> expected;
        for (int i = from; i < to; ++i) expected.push_back("n" + std::to_string(i));
        return expected;
    }
};

// A failed commit leaves nothing of the batch; applied again task by task, every record
// is there exactly once. A failed sync of any index file or of the directory after a
// commit keeps the batch out of "applied", so that it is replayed over the backup.
TEST_F(AccountIoFaultTest, AFailedCommitOrSyncIsNeverCountedAsApplied) {
    insertNotes(0, 2);
    struct Case {
        const char* name;
        FaultOp op;
        std::string suffix;
        int expected;
    };
    const Case cases[] = {
        {"table sync", FaultOp::kSync, "/index/postlist.glass", kErrWritingFileFailed},
        {"version file sync", FaultOp::kSync, "/index/iamglass", kErrWritingFileFailed},
        {"version file rename", FaultOp::kRename, "/index/iamglass", kOk},
        {"directory sync", FaultOp::kSync, "/index", kErrWritingFileFailed},
    };
    int next = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultScope fault(c.op, c.suffix, 1);
        FTTask* first = insertTask({{"id", std::to_string(next)}, {"subject", "s"}, {"note", "n" + std::to_string(next)}});
        FTTask* second =
            insertTask({{"id", std::to_string(next + 1)}, {"subject", "s"}, {"note", "n" + std::to_string(next + 1)}});
        EXPECT_EQ(c.expected, applyBatch({first, second}));
        EXPECT_EQ(1, FaultScope::failed());
        next += 2;
        // Each record at most once: a batch that reported success holds both.
        const std::vector<std::string> found = hitsOf(leafQuery("subject", "s"));
        std::set<std::string> unique(found.begin(), found.end());
        EXPECT_EQ(unique.size(), found.size());
        if (c.expected == kOk) {
            EXPECT_EQ(notes(0, next), found);
        }
    }
}

// The library takes a table file it cannot open for an absent table, and compacts without
// it; the merge must notice and keep the old index, which still answers with its data and
// takes further batches.
TEST_F(AccountIoFaultTest, MergeKeepsTheOldIndexWhenASourceTableCannotBeOpened) {
    struct Case {
        const char* table;
        int failures;
    };
    const Case cases[] = {{"docdata", 1}, {"docdata", 1000}, {"termlist", 1}, {"termlist", 1000},
                          {"position", 1}, {"position", 1000}};
    int next = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " x" + std::to_string(c.failures));
        insertNotes(next, next + 3);
        next += 3;
        AccountHooks hooks;
        int armed = 0;
        hooks.insideMerge = [&] {
            if (armed++ == 0) {
                std::lock_guard<std::mutex> guard(g_ruleMutex);
                g_rule = FaultRule{FaultOp::kOpen, std::string("/index/") + c.table + ".glass", c.failures, 0};
            }
        };
        m_hooks.set(hooks);
        const int merged = m_node->merge();
        const int failedOpens = FaultScope::failed();
        FaultScope::clear();
        m_hooks.set(AccountHooks());
        ASSERT_GE(failedOpens, 1);
        EXPECT_NE(kOk, merged);
        EXPECT_NE(std::string::npos, log().find("AccountDbNode::merge the compacted index does not match its source"))
            << log();
        // Updates need the term lists. (A fault that lasts also kept the index from
        // reopening after the merge; the batch opens it again.)
        EXPECT_EQ(kOk, applyBatch({updateTask(field("id", "0"), {{"subject", "s"}})}));
        EXPECT_EQ(notes(0, next), hitsOf(leafQuery("subject", "s")));
        EXPECT_EQ(notes(0, next), hitsOf(leafQuery("body", "dy te")));
    }
    // Without faults the same merge goes through, also with ids to close up at both ends.
    ASSERT_EQ(kOk, applyBatch({removeTask("id", "0"), removeTask("id", std::to_string(next - 1))}));
    EXPECT_EQ(kOk, m_node->merge());
    EXPECT_EQ(notes(1, next - 1), hitsOf(leafQuery("subject", "s")));
}
