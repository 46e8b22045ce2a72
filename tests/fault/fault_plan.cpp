/*
 * Builds a repeatable list of engine calls from a seed and carries out single entries of it.
 * Builder tracks which ids are live while it appends ops, so the finished list holds every id and
 * text, and no engine is consulted while planning. runOp later turns one op into the matching
 * engine call. The restart check matches results to ops by index, so the run and the check must
 * use the same seed and the same generating code.
 */
#include "fault/fault_plan.h"

#include <map>
#include <random>

#include "e2e/e2e_fixture.h"

namespace faultplan {

// The extern declarations in the header give these constants external linkage; a namespace-scope
// const would otherwise be local to this file.
const char* const kFirstAccount = "a1";
const char* const kSecondAccount = "a2";

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::AddAccount: return "addAccount";
        case Kind::Insert: return "insert";
        case Kind::Update: return "update";
        case Kind::Remove: return "remove";
        case Kind::Wait: return "wait";
        case Kind::Merge: return "merge";
    }
    return "?";
}

namespace {

// Live ids per account as the plan goes, so that updates and removes hit existing records.
class Builder {
public:
    explicit Builder(unsigned seed) : m_random(seed) {}

    std::vector<Op> build() {
        // Goes first because every round writes to the second account; the restart check ignores
        // that account's records unless this call was acknowledged.
        m_ops.push_back({Kind::AddAccount, kSecondAccount, {}});
        const int rounds = 8;
        for (int round = 0; round < rounds; ++round) {
            // Each round adds four records per account and removes one or two, so the live count
            // after rounds 0 to 3 is 3, 5, 8 and 10, and pick never runs short.
            for (const char* account : {kFirstAccount, kSecondAccount}) {
                insert(account, 1);
                insert(account, 3);
                update(account, 1);
                update(account, 2);
                remove(account, round % 2 == 0 ? 1 : 2);
            }
            m_ops.push_back({Kind::Wait, "", {}});
            // Placed after the round's wait, so that the merge follows writes already applied if
            // that wait held.
            if (round == 3) m_ops.push_back({Kind::Merge, kFirstAccount, {}});
            if (round == 5) m_ops.push_back({Kind::Merge, kSecondAccount, {}});
        }
        return m_ops;
    }

private:
    void insert(const std::string& account, int count) {
        Op op{Kind::Insert, account, {}};
        for (int i = 0; i < count; ++i) {
            // The counter is shared by both accounts and never goes back, so a removed id is not
            // reused: the first round makes a1m0 to a1m3, then a2m4 to a2m7.
            const std::string id = account + "m" + std::to_string(m_nextId++);
            op.records.push_back({id, id + ":v0"});
            m_live[account].push_back(id);
        }
        m_ops.push_back(op);
    }

    // Distinct live ids, at most count of them.
    std::vector<std::string> pick(const std::string& account, int count) {
        std::vector<std::string>& live = m_live[account];
        std::vector<std::string> picked;
        for (int i = 0; i < count && !live.empty(); ++i) {
            // A plain modulo keeps the plan the same across standard libraries, which a
            // uniform_int_distribution would not guarantee.
            const size_t at = m_random() % live.size();
            picked.push_back(live[at]);
            live.erase(live.begin() + static_cast<long>(at));
        }
        return picked;
    }

    // Picked ids return to the live list only after pick has finished, so one call never holds the
    // same id twice.
    void update(const std::string& account, int count) {
        Op op{Kind::Update, account, {}};
        for (const std::string& id : pick(account, count)) {
            // The version counts updates across all records, not per record, so no two updates
            // write the same text.
            op.records.push_back({id, id + ":v" + std::to_string(++m_version)});
            m_live[account].push_back(id);
        }
        if (!op.records.empty()) m_ops.push_back(op);
    }

    // Picked ids are not put back, so later updates and removes cannot name them.
    void remove(const std::string& account, int count) {
        Op op{Kind::Remove, account, {}};
        for (const std::string& id : pick(account, count)) op.records.push_back({id, ""});
        if (!op.records.empty()) m_ops.push_back(op);
    }

    std::mt19937 m_random;
    std::vector<Op> m_ops;
    std::map<std::string, std::vector<std::string>> m_live;
    int m_nextId = 0;
    int m_version = 0;
};

std::u16string w(const std::string& text) { return e2e::w(text); }

}  // namespace

std::vector<Op> makePlan(unsigned seed) { return Builder(seed).build(); }

void writeSettings(const std::string& dataPath, const std::string& logPath) {
    e2e::Settings settings;
    settings.backendTaskSize = 4;
    settings.wait = false;
    settings.copyDeltaSizeKiB = 1;
    settings.minMergeSizeKiB = 1;
    settings.throttle = false;
    settings.logPath = logPath;
    e2e::writeConf(dataPath, settings);
}

std::u16string accountPath(const std::string& dataPath, const std::string& account) {
    return w(dataPath + "/accounts/" + account);
}

int runOp(QuarnIndex& index, const std::string& dataPath, const Op& op, int waitMs) {
    const std::u16string account = w(op.account), table = w("mail");
    switch (op.kind) {
        case Kind::AddAccount: return index.addAccount(account, accountPath(dataPath, op.account));
        case Kind::Insert: {
            // One record goes through the single-record overload and several through the list
            // overload, so the plan exercises both; updates and removes split likewise.
            if (op.records.size() == 1) {
                const Record& r = op.records.front();
                return index.insert(account, table, e2e::mail(r.id, "subject " + r.data, r.data));
            }
            std::list<QuarnDocument> documents;
            for (const Record& r : op.records) documents.push_back(e2e::mail(r.id, "subject " + r.data, r.data));
            return index.insert(account, table, documents);
        }
        case Kind::Update: {
            std::list<_QuarnUpdateRecord> updates;
            for (const Record& r : op.records) {
                _QuarnUpdateRecord update;
                update.primaryField = QuarnField(w("id"), w(r.id));
                update.updateFields.emplace_back(w("subject"), w("subject " + r.data));
                update.updateFields.emplace_back(w("data"), w(r.data));
                updates.push_back(update);
            }
            if (updates.size() == 1)
                return index.update(account, table, updates.front().primaryField, updates.front().updateFields);
            return index.update(account, table, updates);
        }
        case Kind::Remove: {
            std::list<QuarnField> keys;
            for (const Record& r : op.records) keys.emplace_back(w("id"), w(r.id));
            if (keys.size() == 1) return index.remove(account, table, keys.front());
            return index.remove(account, table, keys);
        }
        case Kind::Wait: return index.waitUntilApplied(waitMs) ? 0 : -1;
        case Kind::Merge: return index.merge(account);
    }
    return -1;
}

}  // namespace faultplan
