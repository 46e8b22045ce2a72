#include "cli/engine_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <list>
#include <thread>

#include "cli/errors.h"
#include "cli/utf.h"

namespace cli {

namespace {

const int kRegisterTimeoutMs = 10 * 60 * 1000;

// The engine writes "Log not initialized!!" to standard error for every log line before
// its log is open (account registration, the start of init). The command line's standard
// error is for its own reports, and init's outcome is reported from its code, so those
// notices go to /dev/null.
class QuietStderr {
public:
    QuietStderr() {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m_saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~QuietStderr() {
        std::fflush(stderr);
        if (m_saved >= 0) {
            dup2(m_saved, STDERR_FILENO);
            close(m_saved);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int m_saved;
};

}  // namespace

bool EngineSession::open(const DataDir& dir, const std::vector<Account>& accounts, bool reader) {
    std::list<QuarnAccount> known;
    for (const auto& account : accounts) known.emplace_back(toUtf16(account.name), toUtf16(accountPath(dir, account)));
    int rc;
    {
        QuietStderr quiet;
        m_index = std::make_unique<QuarnIndex>(known);
        rc = reader ? m_index->initReader(toUtf16(dir.root))
                    : m_index->init(toUtf16(dir.root), QuarnUtil::currentThreadId());
    }
    if (!reader) takeNotices();
    if (rc != 0) {
        reportEngineError(reader ? "cannot open the indexes of " + dir.root + " for searching"
                                 : "cannot start the engine on " + dir.root,
                          rc);
        m_index.reset();
        return false;
    }
    m_running = true;
    return true;
}

namespace {

// The engine retries file calls that fail for a long while before it gives up; a data
// directory that cannot be written is refused before it starts, with the reason.
bool writable(const DataDir& dir) {
    for (const std::string& path : {dir.root, dir.taskLog()}) {
        if (::access(path.c_str(), W_OK) == 0 || (errno == ENOENT && path != dir.root)) continue;
        reportError("cannot write " + path + ": " + std::strerror(errno),
                    "import, new and reindex write to DATA; make it writable (search, count and show only read)");
        return false;
    }
    return true;
}

}  // namespace

bool EngineSession::start(const DataDir& dir, const std::vector<Account>& accounts, int readyTimeoutMs) {
    if (!writable(dir) || !open(dir, accounts, false)) return false;
    // isReady has no blocking form; recovery usually takes a few milliseconds, and new
    // after one delivery waits for nothing else.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readyTimeoutMs);
    while (!m_index->isReady()) {
        if (std::chrono::steady_clock::now() > deadline) {
            reportError("the engine did not finish its start-up recovery within " +
                            std::to_string(readyTimeoutMs / 1000) + " s",
                        "see DATA/quarnixLog.log; a large task log can take longer, so retry");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!m_index->waitUntilApplied(readyTimeoutMs)) {
        reportError("the engine did not apply the writes left from an earlier run",
                    "see DATA/quarnixLog.log; the writes stay in DATA/record.dat for the next start");
        return false;
    }
    return true;
}

bool EngineSession::startReader(const DataDir& dir, const std::vector<Account>& accounts) {
    // A reader has no start-up recovery to wait for: it sees what the owner committed.
    return open(dir, accounts, true);
}

bool EngineSession::registerAccount(const DataDir& dir, const Account& account, bool remember) {
    std::string path = accountPath(dir, account);
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        reportError("cannot create " + path + ": " + ec.message(), "check that DATA is writable");
        return false;
    }
    int rc = m_index->addAccount(toUtf16(account.name), toUtf16(path));
    if (rc != 0) {
        reportEngineError("cannot register account '" + account.name + "'", rc);
        return false;
    }
    if (!m_index->waitUntilApplied(kRegisterTimeoutMs)) {
        reportError("the engine did not register account '" + account.name + "' in time",
                    "see DATA/quarnixLog.log");
        return false;
    }
    // The engine reports a failed registration only in its log; a search tells.
    QuarnQuery probe(QuarnQuerySyntax(QuarnField(u"id", u"probe")));
    QuarnHits hits;
    rc = m_index->search(toUtf16(account.name), u"mail", probe, hits);
    if (rc == quarnix::kErrNoSuchAccount) {
        reportError("the engine could not create the index of account '" + account.name + "' in " + path,
                    "see DATA/quarnixLog.log; check permissions and free space");
        return false;
    }
    std::string error;
    if (remember && !appendAccount(dir, account, error)) {
        reportError(error, "check that DATA is writable");
        return false;
    }
    return true;
}

bool EngineSession::rebuildAccount(const Account& account) {
    int rc = m_index->reIndex(toUtf16(account.name));
    if (rc != 0) {
        reportEngineError("the engine refused to rebuild account '" + account.name + "'", rc);
        return false;
    }
    if (!m_index->waitUntilApplied(kRegisterTimeoutMs)) {
        reportError("the engine did not rebuild account '" + account.name + "' in time", "see DATA/quarnixLog.log");
        return false;
    }
    return true;
}

void EngineSession::takeNotices() {
    QuarnThreadMessage message;
    while (QuarnUtil::peekThreadMessage(message)) {
        auto* text = reinterpret_cast<char16_t*>(message.lParam);
        if (message.message == QUARNIX_MSG_TASK_LOG_NOTICE) {
            const std::string aside = text ? toUtf8(std::u16string(text)) : std::string("nowhere");
            std::fprintf(stderr,
                         "quarnix: warning: the task log was damaged; the engine kept its whole records and set "
                         "the damaged file aside as %s\n  what to do: writes whose records were damaged are lost: "
                         "run 'quarnix new' to write them again (DATA/quarnixLog.log names what was lost)\n",
                         aside.c_str());
        }
        QuarnUtil::releaseWString(text);
    }
}

void EngineSession::stop() {
    if (m_index && m_running) takeNotices();
    if (m_index && m_running) m_index->unInit();
    m_running = false;
    m_index.reset();
}

}  // namespace cli
