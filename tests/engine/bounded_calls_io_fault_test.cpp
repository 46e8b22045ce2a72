// Host calls under a lasting fault of the accounts' disk: every call returns within a few
// seconds with a code (none waits out the retries of an open, a version stamp or a
// revert), unInit ends, and once the fault is gone a restart applies every write that was
// acknowledged. The fault: every open below the accounts' directory that may write fails
// with ENOSPC for as long as it is on (definitions of open and open64 in this executable
// take the C library's place, for the storage library too); reads and the task log work.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "e2e/e2e_fixture.h"
#include "engine/engine_test_util.h"
#include "engine/ft_index.h"
#include "support/test_support.h"

using testsupport::TempDir;
using testsupport::waitUntil;
using Strings = std::vector<std::string>;

namespace {

std::mutex g_faultMutex;
std::string g_faultRoot;  // empty: no fault; guarded by g_faultMutex

bool writeFaulted(const char* path, int flags) {
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) == 0) return false;
    std::lock_guard<std::mutex> guard(g_faultMutex);
    return !g_faultRoot.empty() && std::string(path).rfind(g_faultRoot, 0) == 0;
}

int openFaulted(const char* name, const char* path, int flags, va_list args) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) mode = static_cast<mode_t>(va_arg(args, int));
    if (writeFaulted(path, flags)) {
        errno = ENOSPC;
        return -1;
    }
    return reinterpret_cast<int (*)(const char*, int, ...)>(::dlsym(RTLD_NEXT, name))(path, flags, mode);
}

class LastingFault {
public:
    explicit LastingFault(const std::string& root) { set(root); }
    ~LastingFault() { end(); }
    void end() { set(""); }

private:
    static void set(const std::string& root) {
        std::lock_guard<std::mutex> guard(g_faultMutex);
        g_faultRoot = root;
    }
};

}  // namespace

#define FAULT_EXPORT __attribute__((visibility("default")))
extern "C" {
FAULT_EXPORT int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = openFaulted("open", path, flags, args);
    va_end(args);
    return fd;
}
FAULT_EXPORT int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = openFaulted("open64", path, flags, args);
    va_end(args);
    return fd;
}
}

namespace {

// Before the budget the old retries kept these calls 25 to 70 s; a call that needs more
// than this has waited out retries again. (A deadline for "it returned", not a speed goal.)
constexpr auto kReturnDeadline = std::chrono::seconds(15);

FTDocument doc(const std::string& id, const std::string& data) { return enginetest::recordDocument(id, data); }

// The host's controlling thread: init and unInit of one engine belong to one thread (the
// platform layer attaches to it), and each call is waited for with a deadline.
class HostThread {
public:
    HostThread() : m_thread([this] { loop(); }) {}
    ~HostThread() {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    std::future<int> post(std::function<int()> call) {
        std::packaged_task<int()> task(std::move(call));
        std::future<int> result = task.get_future();
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_calls.push_back(std::move(task));
        }
        m_wake.notify_all();
        return result;
    }

private:
    void loop() {
        std::unique_lock<std::mutex> guard(m_mutex);
        while (true) {
            m_wake.wait(guard, [this] { return m_stop || !m_calls.empty(); });
            if (m_calls.empty()) return;
            std::packaged_task<int()> task = std::move(m_calls.front());
            m_calls.pop_front();
            guard.unlock();
            task();
            guard.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<int()>> m_calls;  // guarded by m_mutex
    bool m_stop = false;                             // guarded by m_mutex
    std::thread m_thread;
};

class BoundedCallsTest : public ::testing::Test {
protected:
    enum class Expect { kAnyCode, kAcknowledged, kRefused };
    struct Call {
        const char* name;
        Expect expect;
        std::function<int()> run;
        // What an acknowledged write leaves in a1 (applied to m_expected).
        std::function<void()> onAcknowledged;
    };

    void SetUp() override {
        e2e::Settings settings;
        settings.copyDeltaSizeKiB = 1;  // each batch is backed up: a revert is always due
        e2e::writeConf(m_dir.path(), settings);
    }
    void TearDown() override {
        if (m_index) m_index->unInit();
    }
    std::list<FTAccount> accounts() const {
        std::list<FTAccount> list;
        for (const std::string& id : m_accounts) list.push_back(FTAccount{testsupport::u16(id), wideAccount(id)});
        return list;
    }
    std::u16string wideAccount(const std::string& id) const { return m_dir.wideFile("accounts/" + id); }
    // The engine's own retries, 50 times 500 ms apart: what the budget has to cut short.
    void construct() { m_index.reset(new FTIndex(accounts(), EngineOptions{std::make_shared<EngineTestHooks>(), {}})); }
    // On the test's thread, or on the host thread for an engine that is stopped there.
    void startHealthy(bool onHostThread = false) {
        construct();
        auto init = [this] { return m_index->init(m_dir.widePath(), 0); };
        ASSERT_EQ(0, onHostThread ? returnsInTime("init", init) : init());
        ASSERT_TRUE(m_index->waitUntilApplied(10000));
    }
    void writeBeforeTheFault() {
        std::list<FTDocument> records;
        for (int i = 0; i < 5; ++i) records.push_back(doc("r" + std::to_string(i), "before-" + std::to_string(i)));
        ASSERT_EQ(0, m_index->insert(u"a1", "mail", records));
        ASSERT_EQ(0, m_index->insert(u"a2", "mail", doc("o", "other")));
        ASSERT_TRUE(m_index->waitUntilApplied(10000));
        m_expected = {"before-0", "before-1", "before-2", "before-3", "before-4"};
    }
    // Runs a call on the host thread; it must return within the deadline.
    int returnsInTime(const char* name, const std::function<int()>& run) {
        std::future<int> call = m_host.post(run);
        if (call.wait_for(kReturnDeadline) != std::future_status::ready) {
            ADD_FAILURE() << name << " did not return within " << kReturnDeadline.count() << " s under the fault";
            call.wait();
        }
        return call.get();
    }
    void expectEach(const std::vector<Call>& calls) {
        for (const Call& call : calls) {
            const int rc = returnsInTime(call.name, call.run);
            switch (call.expect) {
                case Expect::kAnyCode: break;
                case Expect::kAcknowledged: EXPECT_EQ(0, rc) << call.name; break;
                case Expect::kRefused: EXPECT_NE(0, rc) << call.name << " cannot have done its work"; break;
            }
            if (rc == 0 && call.onAcknowledged) call.onAcknowledged();
        }
    }
    // The host calls of a running engine under the fault, then its unInit.
    void callEachUnderTheFault() {
        Strings& expected = m_expected;
        auto replace = [&expected](const std::string& from, const std::string& to) {
            for (std::string& data : expected)
                if (data == from) data = to;
        };
        auto drop = [&expected](const std::string& data) {
            expected.erase(std::remove(expected.begin(), expected.end(), data), expected.end());
        };
        FTHits hits;
        FTQuery query;
        query.root.field = FTField("kind", "rec");
        const std::vector<Call> calls = {
            {"insert", Expect::kAcknowledged, [&] { return m_index->insert(u"a1", "mail", doc("n", "during")); },
             [&] { expected.push_back("during"); }},
            {"update", Expect::kAcknowledged,
             [&] {
                 return m_index->update(u"a1", "mail", FTField("id", "r1"), {FTField("data", "updated-1")});
             },
             [&] { replace("before-1", "updated-1"); }},
            {"remove", Expect::kAcknowledged, [&] { return m_index->remove(u"a1", "mail", FTField("id", "r2")); },
             [&] { drop("before-2"); }},
            {"search", Expect::kAnyCode, [&] { return m_index->search(u"a1", "mail", query, hits); }, nullptr},
            {"merge", Expect::kRefused, [&] { return m_index->merge(u"a1"); }, nullptr},
            {"addAccount", Expect::kAnyCode,
             [&] { return m_index->addAccount(u"a3", wideAccount("a3")); }, [&] { m_accounts.push_back("a3"); }},
            {"unInit", Expect::kAnyCode,
             [&] {
                 m_index->unInit();
                 return 0;
             },
             nullptr},
        };
        expectEach(calls);
        m_index.reset();
    }
    // After the fault: a restart applies every acknowledged write, and nothing else.
    void restartAndFindEveryAcknowledgedWrite() {
        startHealthy();
        ASSERT_TRUE(m_index->waitUntilApplied(30000));
        std::sort(m_expected.begin(), m_expected.end());
        EXPECT_EQ(m_expected, enginetest::allMail(*m_index, "a1"));
        EXPECT_EQ(Strings{"other"}, enginetest::allMail(*m_index, "a2"));
    }

    TempDir m_dir;
    std::vector<std::string> m_accounts{"a1", "a2"};
    std::unique_ptr<FTIndex> m_index;
    HostThread m_host;
    Strings m_expected;
};

// The fault begins while the engine runs: the worker's next batch fails and it waits to
// repair (reverting onto a disk that refuses every write) while the host goes on calling.
TEST_F(BoundedCallsTest, EveryCallReturnsWhileTheWorkerWaitsOutALastingFault) {
    startHealthy(true);
    writeBeforeTheFault();
    LastingFault fault(m_dir.file("accounts/"));
    ASSERT_EQ(0, m_index->insert(u"a1", "mail", doc("f", "failed-batch")));
    m_expected.push_back("failed-batch");
    ASSERT_TRUE(waitUntil([&] { return m_index->faultCode() != 0; }, std::chrono::seconds(30)));
    callEachUnderTheFault();
    fault.end();
    restartAndFindEveryAcknowledgedWrite();
}

// The engine starts under the fault: init cannot stamp or open a version file, start-up
// recovery cannot open an index, and still no call waits for them.
TEST_F(BoundedCallsTest, EveryCallReturnsWhenTheEngineStartsUnderALastingFault) {
    startHealthy();
    writeBeforeTheFault();
    m_index->unInit();
    m_index.reset();
    LastingFault fault(m_dir.file("accounts/"));
    construct();
    returnsInTime("init", [&] { return m_index->init(m_dir.widePath(), 0); });
    callEachUnderTheFault();
    fault.end();
    restartAndFindEveryAcknowledgedWrite();
}

}  // namespace
