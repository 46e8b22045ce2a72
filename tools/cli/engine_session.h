// One started engine on a data directory, stopped again when the session ends.
#ifndef QUARNIX_TOOLS_CLI_ENGINE_SESSION_H
#define QUARNIX_TOOLS_CLI_ENGINE_SESSION_H

#include <memory>
#include <string>
#include <vector>

#include "cli/data_dir.h"
#include "quarnix.h"

namespace cli {

class EngineSession {
public:
    EngineSession() = default;
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;
    ~EngineSession() { stop(); }

    // Starts the engine with every known account and waits until its start-up recovery
    // has let writes in and has applied what an earlier run left queued. On failure
    // reports the error itself and returns false.
    bool start(const DataDir& dir, const std::vector<Account>& accounts, int readyTimeoutMs = 600000);
    // An engine that only searches, beside an import or new that owns DATA: for search,
    // count and stats. It writes nothing, so writes that an earlier run left queued in
    // the task log are not applied by it.
    bool startReader(const DataDir& dir, const std::vector<Account>& accounts);
    // Registers a new account and, when remember, adds it to accounts.tsv. Reports failures.
    bool registerAccount(const DataDir& dir, const Account& account, bool remember);
    // Throws the account's index away and gives it an empty one. Reports failures.
    bool rebuildAccount(const Account& account);
    bool running() const { return m_running; }
    void stop();

    QuarnIndex& index() { return *m_index; }

private:
    bool open(const DataDir& dir, const std::vector<Account>& accounts, bool reader);
    // Reports the engine's notifications to this thread (a rebuilt task log) and frees them.
    void takeNotices();

    std::unique_ptr<QuarnIndex> m_index;
    bool m_running = false;
};

}  // namespace cli

#endif
