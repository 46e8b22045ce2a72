#include "cli/cmd_common.h"

#include <filesystem>

#include "cli/errors.h"
#include "cli/utf.h"
#include "quarnix.h"

namespace cli {

const char16_t kRangeTop[] = {0xDBFF, 0xDFFF, 0};

bool requireDataDir(const DataDir& dir) {
    std::error_code ec;
    if (std::filesystem::exists(dir.settingsFile(), ec)) return true;
    reportError(dir.root + " is not a quarnix data directory (no conf/quarnix.ini)",
                "run 'quarnix init " + dir.root + "' first");
    return false;
}

bool isHelp(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--help" || a == "-h") return true;
    return false;
}

std::string metaFile(const DataDir& dir, const Account& account) {
    return accountPath(dir, account) + "/messages.tsv";
}

bool listAllIds(QuarnIndex& index, const std::string& account, const std::string& table,
                const std::string& rangeField, std::vector<std::string>& ids) {
    QuarnQuery query;
    query.setRangeField(QuarnQryRngFld(toUtf16(rangeField), u"", kRangeTop));
    query.setTop(1 << 30);
    QuarnHits hits;
    int rc = index.search(toUtf16(account), toUtf16(table), query, hits);
    if (rc != 0) {
        reportEngineError("cannot count the documents of account '" + account + "'", rc);
        return false;
    }
    ids.clear();
    for (int i = 0; i < hits.size(); ++i) ids.push_back(toUtf8(hits.getDocReturnData(i)));
    return true;
}

}  // namespace cli
