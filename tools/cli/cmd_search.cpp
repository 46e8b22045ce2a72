#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "cli/cmd_common.h"
#include "cli/commands.h"
#include "cli/engine_session.h"
#include "cli/errors.h"
#include "cli/output.h"
#include "cli/query_parser.h"
#include "cli/utf.h"

namespace cli {

const char* const kSearchUsage =
    "usage: quarnix search DATA ACCOUNT QUERY [options]\n"
    "\n"
    "QUERY: conditions joined by AND (or just a blank) and OR, grouped with parentheses:\n"
    "  subject:hello              the field holds the word\n"
    "  body:\"lo wo\"               the field holds every word (a word may be part of a longer one)\n"
    "  body:(alpha OR beta)       any of the words\n"
    "  from:alice@example.org     addresses are searched like text\n"
    "  hello                      in any text field (subject, from, to, body)\n"
    "  id:<id>                    one message by the id that search prints\n"
    "QUERY may be \"\" when --range gives the condition.\n"
    "\n"
    "  --table NAME               mail (default) or contact\n"
    "  --sort FIELD [--reverse]   order by a sortable field (mail: date), descending with --reverse\n"
    "  --range FIELD:BEGIN..END   values from BEGIN up to everything that starts with END;\n"
    "                             either bound may be left out, e.g. date:2024-03..2024-03\n"
    "  --top N                    at most N hits (default 20)\n"
    "  --json                     one JSON object per hit\n";

namespace {

struct SearchArgs {
    std::string data, account, query, table = "mail", sort, range;
    bool reverse = false, json = false;
    int top = 20;
};

int usageError(const std::string& what) {
    reportError("search: " + what, "see 'quarnix search --help'");
    return kExitUsage;
}

std::string asciiLower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string joined(const std::set<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? "none" : out;
}

int terminalWidth() {
    winsize ws{};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 60) return ws.ws_col;
    return 120;
}

}  // namespace

int runSearch(const std::vector<std::string>& args) {
    if (isHelp(args)) {
        std::fputs(kSearchUsage, stdout);
        return kExitOk;
    }
    SearchArgs a;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        if (arg == "--reverse") {
            a.reverse = true;
        } else if (arg == "--json") {
            a.json = true;
        } else if (arg == "--table" || arg == "--sort" || arg == "--range" || arg == "--top") {
            std::string v;
            if (!value(v)) return usageError(arg + " needs a value");
            if (arg == "--table") a.table = v;
            if (arg == "--sort") a.sort = v;
            if (arg == "--range") a.range = v;
            if (arg == "--top") {
                char* end = nullptr;
                long top = std::strtol(v.c_str(), &end, 10);
                if (v.empty() || *end || top < 1 || top > INT_MAX)
                    return usageError("--top needs a number of 1 or more");
                a.top = static_cast<int>(top);
            }
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            return usageError("unknown option '" + arg + "'");
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() < 3) {
        std::fputs(kSearchUsage, stderr);
        return kExitUsage;
    }
    a.data = positional[0];
    a.account = positional[1];
    for (size_t i = 2; i < positional.size(); ++i) a.query += (i > 2 ? " " : "") + positional[i];
    if (a.reverse && a.sort.empty()) return usageError("--reverse needs --sort FIELD");

    DataDir dir = DataDir::at(a.data);
    if (!requireDataDir(dir)) return kExitFailed;
    std::vector<Account> accounts;
    std::string error;
    if (!loadAccounts(dir, accounts, error)) {
        reportError(error, "fix or remove DATA/accounts.tsv");
        return kExitFailed;
    }
    const Account* account = findAccount(accounts, a.account);
    if (!account) {
        std::string names;
        for (const auto& known : accounts) names += (names.empty() ? "" : ", ") + known.name;
        reportError("search: no account '" + a.account + "' in " + dir.root + " (known: " +
                        (names.empty() ? "none" : names) + ")",
                    "import mail first: 'quarnix import DATA ACCOUNT SOURCE'");
        return kExitFailed;
    }
    std::vector<std::string> tables;
    if (!loadTableNames(dir, tables, error)) {
        reportError(error, "run 'quarnix init' on a fresh directory to see a working quarnix.ini");
        return kExitFailed;
    }
    std::string tableList;
    bool tableKnown = false;
    for (const auto& t : tables) {
        tableList += (tableList.empty() ? "" : ", ") + t;
        tableKnown = tableKnown || t == a.table;
    }
    TableInfo info;
    if (!tableKnown || !loadTableInfo(dir, a.table, info, error)) {
        reportError("search: no table '" + a.table + "'" + (tableKnown ? ": " + error : " (tables: " + tableList + ")"),
                    "use --table with one of the tables of DATA/conf/quarnix.ini");
        return kExitFailed;
    }

    QueryOptions options;
    options.table = a.table;
    for (const auto& f : info.fields)
        if (info.segment.count(f)) options.defaultFields.push_back(f);
    options.segmentedFields = info.segment;
    options.searchableFields = info.index;
    options.rangeFields = info.range;
    if (!info.primaryKey.empty()) options.searchableFields.insert(info.primaryKey);

    QuarnQuery query;
    bool blankQuery = singleLine(a.query).empty();
    if (!blankQuery) {
        QueryParseResult parsed = parseQuery(a.query, options);
        if (!parsed.ok) {
            reportError("search: " + parsed.error + "\n    " + a.query + "\n    " +
                            std::string(static_cast<size_t>(displayWidth(a.query.substr(0, parsed.errorPos))), ' ') +
                            "^",
                        "see 'quarnix search --help' for the query syntax");
            return kExitUsage;
        }
        query = QuarnQuery(toSyntax(parsed.root));
    } else if (a.range.empty()) {
        return usageError("the query is empty; give a condition or a --range");
    }
    if (!a.sort.empty()) {
        if (!info.sort.count(a.sort))
            return usageError("'" + a.sort + "' cannot sort table '" + a.table + "' (sortable: " + joined(info.sort) +
                              ")");
        query.setSortField(QuarnQrySrtFld(toUtf16(a.sort), a.reverse));
    }
    if (!a.range.empty()) {
        size_t colon = a.range.find(':');
        size_t dots = colon == std::string::npos ? std::string::npos : a.range.find("..", colon + 1);
        if (colon == std::string::npos || colon == 0 || dots == std::string::npos)
            return usageError("--range takes FIELD:BEGIN..END, e.g. date:2024-01-01..2024-06-30");
        std::string field = a.range.substr(0, colon);
        if (!info.range.count(field))
            return usageError("'" + field + "' cannot bound a range in table '" + a.table +
                              "' (range fields: " + joined(info.range) + ")");
        // Stored values are lower-cased; an end includes everything it is the start of.
        std::u16string begin = toUtf16(asciiLower(a.range.substr(colon + 1, dots - colon - 1)));
        std::u16string end = toUtf16(asciiLower(a.range.substr(dots + 2))) + kRangeTop;
        query.setRangeField(QuarnQryRngFld(toUtf16(field), begin, end));
    }
    query.setTop(a.top);

    EngineSession engine;
    if (!engine.start(dir, accounts)) return kExitFailed;
    QuarnHits hits;
    int rc = engine.index().search(toUtf16(a.account), toUtf16(a.table), query, hits);
    engine.stop();
    if (rc != 0) {
        reportEngineError("search failed", rc);
        return kExitFailed;
    }

    MetaStore meta;
    if (a.table == "mail" && !meta.load(metaFile(dir, *account), error)) reportError(error);
    std::vector<Hit> rows;
    for (int i = 0; i < hits.size(); ++i) {
        Hit hit;
        hit.id = toUtf8(hits.getDocReturnData(i));
        hit.meta = meta.find(hit.id);
        rows.push_back(hit);
    }
    if (a.json) {
        for (const auto& hit : rows) std::printf("%s\n", formatHitJson(hit, a.account, a.table).c_str());
        return kExitOk;
    }
    if (rows.empty()) {
        std::printf("no hits\n");
        return kExitOk;
    }
    std::fputs(formatHitTable(rows, terminalWidth()).c_str(), stdout);
    if (static_cast<int>(rows.size()) == a.top)
        std::printf("%zu hits (the first %d; --top N shows more)\n", rows.size(), a.top);
    else
        std::printf("%zu hit%s\n", rows.size(), rows.size() == 1 ? "" : "s");
    return kExitOk;
}

}  // namespace cli
