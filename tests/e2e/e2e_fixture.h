// Settings and schema files for engine tests, and small helpers over the public records.
// Uses only the public header, so both the end-to-end tests and the engine's unit tests
// can share it.
#ifndef QUARNIX_TESTS_E2E_E2E_FIXTURE_H
#define QUARNIX_TESTS_E2E_E2E_FIXTURE_H

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quarnix.h"
#include "support/test_support.h"

namespace e2e {

// The settings keys the tests vary; sizes in KiB as in the file.
struct Settings {
    int taskSize = 50000;
    int backendTaskSize = 300;
    int backlogTaskSize = 0;  // 0: the key is left out
    bool wait = true;
    int maxFieldSizeKiB = 1000;
    int copyDeltaSizeKiB = 5120;
    int minMergeSizeKiB = 5120;
    int diskFreeSizeKiB = 1;
    // Off unless a test is about it: an idle-priority worker would crawl beside the other
    // suites that ctest runs at once. Empty: the key is left out.
    std::string throttle = "0";
    std::string logPath;
    std::string termLayout;  // empty: the key is left out
    int indexThreads = 0;    // 0: the key is left out
    int queueMemoryKiB = 0;  // 0: the key is left out
};

// Table "mail": id is the key; subject and body are split into characters; kind is one
// exact term that every test record carries, so that one query lists the whole table.
inline const char* mailSchema() {
    return "[Table]\n"
           "Name=mail\n"
           "Field=id,subject,body,sender,date,kind,data\n"
           "PrimaryKey=id\n"
           "Index=id,subject,body,sender,kind\n"
           "Segment=subject,body\n"
           "Return=data\n"
           "Sort=date\n"
           "Range=date\n";
}

inline const char* contactSchema() {
    return "[Table]\n"
           "Name=contact\n"
           "Field=cid,name,email,info\n"
           "PrimaryKey=cid\n"
           "Index=cid,name,email\n"
           "Segment=name,email\n"
           "Return=info\n";
}

// Writes <dataPath>/conf/quarnix.ini, mail.ini and contact.ini.
inline void writeConf(const std::string& dataPath, const Settings& settings = Settings()) {
    const std::string conf = dataPath + "/conf";
    mkdir(dataPath.c_str(), 0755);
    mkdir(conf.c_str(), 0755);
    std::ostringstream ini;
    ini << "[QUARNIX]\n"
        << "TaskSize=" << settings.taskSize << "\n"
        << "BackendTaskSize=" << settings.backendTaskSize << "\n"
        << (settings.backlogTaskSize > 0 ? "BacklogTaskSize=" + std::to_string(settings.backlogTaskSize) + "\n" : "")
        << "Wait=" << (settings.wait ? 1 : 0) << "\n"
        << "MaxFieldSize=" << settings.maxFieldSizeKiB << "\n"
        << "CopyDeltaSize=" << settings.copyDeltaSizeKiB << "\n"
        << "MinMergeSize=" << settings.minMergeSizeKiB << "\n"
        << "DiskFreeSize=" << settings.diskFreeSizeKiB << "\n"
        << "LogConsole=0\n";
    if (!settings.throttle.empty()) ini << "Throttle=" << settings.throttle << "\n";
    if (!settings.logPath.empty()) ini << "LogPath=" << settings.logPath << "\n";
    if (!settings.termLayout.empty()) ini << "TermLayout=" << settings.termLayout << "\n";
    if (settings.indexThreads > 0) ini << "IndexThreads=" << settings.indexThreads << "\n";
    if (settings.queueMemoryKiB > 0) ini << "QueueMemorySize=" << settings.queueMemoryKiB << "\n";
    ini << "[Schema]\n"
        << "Tables=mail,contact\n";
    testsupport::writeFile(conf + "/quarnix.ini", ini.str());
    testsupport::writeFile(conf + "/mail.ini", mailSchema());
    testsupport::writeFile(conf + "/contact.ini", contactSchema());
}

inline std::u16string w(const std::string& utf8) { return testsupport::u16(utf8); }

inline QuarnDocument mail(const std::string& id, const std::string& subject, const std::string& data,
                          const std::string& date = "20240101") {
    QuarnDocument document;
    document.addField(w("id"), w(id));
    document.addField(w("subject"), w(subject));
    document.addField(w("kind"), w("rec"));
    document.addField(w("date"), w(date));
    document.addField(w("data"), w(data));
    return document;
}

inline QuarnDocument contact(const std::string& cid, const std::string& name, const std::string& info) {
    QuarnDocument document;
    document.addField(w("cid"), w(cid));
    document.addField(w("name"), w(name));
    document.addField(w("info"), w(info));
    return document;
}

inline QuarnQuery query(const std::string& field, const std::string& value, int top = 100000) {
    QuarnQuery q(QuarnQuerySyntax(QuarnField(w(field), w(value))));
    q.setTop(top);
    return q;
}

// A chain of depth AND nodes whose deepest node holds kind:rec (every test record).
inline QuarnQuery chainQuery(int depth) {
    QuarnQuerySyntax node = query("kind", "rec").getRootQuerySyntax();
    for (int level = 1; level < depth; ++level) {
        QuarnQuerySyntax parent(O_AND);
        parent.addQuarnQuerySyntax(node);
        node = parent;
    }
    return QuarnQuery(node);
}

// Return texts of a search, sorted, or {"<error N>"} when the search fails.
inline std::vector<std::string> hits(QuarnIndex& index, const std::string& accountId, const std::string& table,
                                     const QuarnQuery& q) {
    QuarnHits result;
    const int ret = index.search(w(accountId), w(table), q, result);
    if (ret != 0) return {"<error " + std::to_string(ret) + ">"};
    std::vector<std::string> texts;
    for (int i = 0; i < result.size(); ++i) texts.push_back(testsupport::u8(result.getDocReturnData(i)));
    std::sort(texts.begin(), texts.end());
    return texts;
}

inline std::vector<std::string> allMail(QuarnIndex& index, const std::string& accountId) {
    return hits(index, accountId, "mail", query("kind", "rec"));
}

inline std::list<QuarnAccount> accounts(const std::vector<std::pair<std::string, std::string>>& list) {
    std::list<QuarnAccount> result;
    for (const auto& entry : list) result.emplace_back(w(entry.first), w(entry.second));
    return result;
}

}  // namespace e2e

#endif
