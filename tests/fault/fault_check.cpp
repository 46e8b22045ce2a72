// The restart check: a fresh engine, without the shim, on the data a faulted run left.
// Each record may be in any state that some subset of the unacknowledged calls explains,
// applied in plan order on top of every acknowledged one; a record in another state, or
// held by more than one document, is a wrong acknowledgement.
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "e2e/e2e_fixture.h"
#include "fault/fault_modes.h"
#include "fault/fault_plan.h"

namespace faultmodes {

namespace {

using State = std::optional<std::string>;  // the return text, or absent

struct Expectation {
    std::set<State> possible{State()};
    State acked;          // the state after the acknowledged calls alone
    long lastAcked = -1;  // the last acknowledged call that touched the record
};

// op index -> result, for the calls that returned; init's result under -1.
std::map<long, int> readAcks(const std::string& path) {
    std::map<long, int> results;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        long op = -1;
        int rc = 0;
        if (!(words >> word)) continue;
        if (word == "init" && words >> rc) results[-1] = rc;
        if (word == "op" && words >> op >> rc) results[op] = rc;
    }
    return results;
}

State step(faultplan::Kind kind, const State& before, const faultplan::Record& record) {
    switch (kind) {
        case faultplan::Kind::Insert: return record.data;
        case faultplan::Kind::Update: return before ? State(record.data) : before;  // a missing key stays missing
        case faultplan::Kind::Remove: return State();
        default: return before;
    }
}

std::string show(const State& state) { return state ? *state : "(absent)"; }

}  // namespace

int checkRestart(const std::vector<std::string>& args) {
    if (args.size() != 3) return 2;
    const std::string& data = args[0];
    const std::vector<faultplan::Op> plan = faultplan::makePlan(static_cast<unsigned>(std::stoul(args[2])));
    const std::map<long, int> results = readAcks(args[1]);
    auto acked = [&](size_t i) {
        auto found = results.find(static_cast<long>(i));
        return found != results.end() && found->second == 0;
    };

    // A host registers the second account again only when it was told that adding it
    // worked; writes to an account the engine does not know are accepted and dropped.
    bool secondAccount = false;
    for (size_t i = 0; i < plan.size(); ++i)
        if (plan[i].kind == faultplan::Kind::AddAccount && acked(i)) secondAccount = true;
    std::map<std::pair<std::string, std::string>, Expectation> records;
    for (size_t i = 0; i < plan.size(); ++i) {
        const faultplan::Op& op = plan[i];
        if (op.account == faultplan::kSecondAccount && !secondAccount) continue;
        for (const faultplan::Record& record : op.records) {
            Expectation& e = records[{op.account, record.id}];
            std::set<State> next;
            for (const State& s : e.possible) next.insert(step(op.kind, s, record));
            if (!acked(i)) next.insert(e.possible.begin(), e.possible.end());
            e.possible = next;
            if (acked(i)) {
                e.acked = step(op.kind, e.acked, record);
                e.lastAcked = static_cast<long>(i);
            }
        }
    }

    std::list<QuarnAccount> accounts;
    for (const char* account : {faultplan::kFirstAccount, faultplan::kSecondAccount})
        if (account == faultplan::kFirstAccount || secondAccount)
            accounts.emplace_back(e2e::w(account), faultplan::accountPath(data, account));
    QuarnIndex index(accounts);
    const int init = index.init(e2e::w(data), 0);
    const bool ready = init == 0 && testsupport::waitUntil([&] { return index.isReady(); }, std::chrono::seconds(30));
    if (!ready || !index.waitUntilApplied(60000)) {
        std::printf("RESTART init=%d ready=%d: the engine does not come up on the data\n", init, ready ? 1 : 0);
        return 1;
    }

    std::map<std::pair<std::string, std::string>, std::vector<std::string>> found;
    int wrong = 0;
    for (const auto& account : accounts) {
        const std::string id = testsupport::u8(account.getAccountId());
        for (const std::string& text : e2e::allMail(index, id)) {
            if (text.rfind("<error", 0) == 0) {
                std::printf("SEARCH %s %s\n", id.c_str(), text.c_str());
                ++wrong;
                continue;
            }
            found[{id, text.substr(0, text.find(':'))}].push_back(text);
        }
    }
    for (const auto& entry : records) {
        const std::vector<std::string>& texts = found[entry.first];
        const Expectation& e = entry.second;
        const State got = texts.empty() ? State() : State(texts.front());
        const std::string name = entry.first.first + "/" + entry.first.second;
        std::string after;
        if (e.lastAcked >= 0)
            after = " (last acked: op " + std::to_string(e.lastAcked) + " " +
                    faultplan::kindName(plan[static_cast<size_t>(e.lastAcked)].kind) + ")";
        if (texts.size() > 1) {
            std::printf("DUP %s held by %zu documents%s\n", name.c_str(), texts.size(), after.c_str());
            ++wrong;
        } else if (!e.possible.count(got)) {
            std::printf("%s %s found=%s acked=%s%s\n", e.acked ? "LOST" : "BACK", name.c_str(), show(got).c_str(),
                        show(e.acked).c_str(), after.c_str());
            ++wrong;
        }
    }
    std::printf("checked %zu records, %d wrong\n", records.size(), wrong);
    std::fflush(stdout);
    index.unInit();
    return wrong ? 1 : 0;
}

}  // namespace faultmodes
