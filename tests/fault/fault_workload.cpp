// The workload that runs under the shim. It never stops on an error: each call's result is
// recorded and the plan goes on, as a host would go on after a failed write.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "e2e/e2e_fixture.h"
#include "fault/fault_modes.h"
#include "fault/fault_plan.h"

namespace faultmodes {

namespace {

// Plain write(): the ack file lies outside the faulted root and must reach the file even
// when the process is killed right after the call returned.
void ack(int fd, const std::string& line) {
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
}

}  // namespace

int runWorkload(const std::vector<std::string>& args) {
    if (args.size() != 3) return 2;
    const std::string& data = args[0];
    const int acks = ::open(args[1].c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (acks < 0) return 2;
    const std::vector<faultplan::Op> plan = faultplan::makePlan(static_cast<unsigned>(std::stoul(args[2])));

    std::list<QuarnAccount> accounts;
    accounts.emplace_back(e2e::w(faultplan::kFirstAccount), faultplan::accountPath(data, faultplan::kFirstAccount));
    QuarnIndex index(accounts);
    // Each line ends with the call's milliseconds, which the sweep holds to a bound.
    auto since = [](std::chrono::steady_clock::time_point start) {
        return std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    };
    auto start = std::chrono::steady_clock::now();
    const int init = index.init(e2e::w(data), 0);
    ack(acks, "init " + std::to_string(init) + " " + since(start));
    if (init == 0) testsupport::waitUntil([&] { return index.isReady(); }, std::chrono::seconds(5));

    // Once a wait has failed the worker is gone or stuck; later waits would only time out.
    bool waiting = true;
    for (size_t i = 0; i < plan.size(); ++i) {
        if (plan[i].kind == faultplan::Kind::Wait && !waiting) continue;
        start = std::chrono::steady_clock::now();
        const int rc = faultplan::runOp(index, data, plan[i], kWaitMs);
        if (plan[i].kind == faultplan::Kind::Wait && rc != 0) waiting = false;
        ack(acks, "op " + std::to_string(i) + " " + std::to_string(rc) + " " + since(start));
    }
    start = std::chrono::steady_clock::now();
    index.unInit();
    ack(acks, "end " + since(start));
    ::close(acks);
    return 0;
}

}  // namespace faultmodes
