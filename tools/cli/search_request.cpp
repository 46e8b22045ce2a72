#include "cli/search_request.h"

#include <algorithm>
#include <set>

#include "cli/cmd_common.h"
#include "cli/dates.h"
#include "cli/errors.h"
#include "cli/mail_parser.h"
#include "cli/query_parser.h"
#include "cli/utf.h"

namespace cli {

namespace {

std::string asciiLower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::vector<std::string> names(const std::set<std::string>& set) { return {set.begin(), set.end()}; }

int searchError(const std::string& what, const std::string& hint = "see 'quarnix search --help'") {
    reportError("search: " + what, hint);
    return kExitUsage;
}

// id:VALUE finds the message by the key that search prints or by its Message-ID, and by
// the key of an earlier version when one recorded it.
void expandIds(QueryNode& node, const std::string& keyField, const MetaStoresSource& stores) {
    for (auto& child : node.children) expandIds(child, keyField, stores);
    if (node.kind != QueryNode::TERM || node.field != keyField) return;
    std::vector<std::string> keys = keysForTypedId(node.value);
    std::string legacy = legacyMessageIdKey(node.value);
    for (const auto& store : stores())
        if (store->recordedEarlier(legacy) && std::find(keys.begin(), keys.end(), legacy) == keys.end())
            keys.push_back(legacy);
    if (keys.size() == 1) node.value = keys.front();
    if (keys.size() <= 1) return;
    QueryNode any;
    any.kind = QueryNode::OR;
    any.pos = node.pos;
    for (const auto& key : keys) {
        QueryNode term;
        term.field = keyField;
        term.value = key;
        any.children.push_back(term);
    }
    node = std::move(any);
}

// A bound as the stored values begin: dates parsed and checked, other values lower-cased
// as the engine stores them.
bool rangeBound(const std::string& field, const std::string& text, std::time_t now, std::string& bound,
                std::string& error) {
    if (text.empty() || field != "date") {
        bound = asciiLower(text);
        return true;
    }
    return parseDateBound(text, now, bound, error);
}

}  // namespace

std::vector<OptionDef> searchOptions(bool forCount) {
    std::vector<OptionDef> options = {{"account", true}, {"table", true}, {"range", true}};
    if (!forCount) {
        for (const OptionDef& s : {OptionDef{"sort", true}, OptionDef{"reverse", false}, OptionDef{"top", true},
                                    OptionDef{"limit", true}, OptionDef{"offset", true}, OptionDef{"json", false},
                                    OptionDef{"output", true}})
            options.push_back(s);
    }
    return options;
}

bool readSearchRequest(const ParsedArgs& parsed, bool forCount, SearchRequest& request, std::string& error) {
    request = SearchRequest();
    request.account = parsed.value("account");
    request.table = parsed.value("table", "mail");
    request.range = parsed.value("range");
    for (size_t i = 0; i < parsed.positional.size(); ++i) request.query += (i ? " " : "") + parsed.positional[i];
    if (forCount) return true;
    request.sort = parsed.value("sort");
    request.reverse = parsed.has("reverse");
    if (request.reverse && request.sort.empty()) {
        error = "--reverse needs --sort FIELD";
        return false;
    }
    for (const char* option : {"top", "limit"}) {
        if (!parsed.values.count(option)) continue;
        if (!parseCount(parsed.value(option), 1, request.limit)) {
            error = std::string("--") + option + " needs a number of 1 or more";
            return false;
        }
    }
    if (parsed.values.count("offset") && !parseCount(parsed.value("offset"), 0, request.offset)) {
        error = "--offset needs a number of 0 or more";
        return false;
    }
    std::string output = parsed.value("output", parsed.has("json") ? "json" : "summary");
    if (parsed.has("json") && output != "json") {
        error = "--json and --output=" + output + " do not go together";
        return false;
    }
    if (output == "summary") request.output = SearchRequest::SUMMARY;
    else if (output == "json") request.output = SearchRequest::JSON;
    else if (output == "files") request.output = SearchRequest::FILES;
    else if (output == "ids") request.output = SearchRequest::IDS;
    else {
        error = "--output takes summary, json, files or ids, not '" + output + "'";
        return false;
    }
    return true;
}

void loadMetaStores(const DataDir& dir, const std::vector<Account>& accounts, const std::string& table,
                    MetaStores& stores, const std::vector<std::set<std::string>>* only) {
    for (size_t a = 0; a < accounts.size(); ++a) {
        const Account& account = accounts[a];
        auto meta = std::make_unique<MetaStore>();
        std::string error;
        if (table == "mail" && !meta->load(metaFile(dir, account), error, only ? &(*only)[a] : nullptr))
            reportError(error);
        stores.push_back(std::move(meta));
    }
}

int resolveSearch(const DataDir& dir, const SearchRequest& request, const MetaStoresSource& stores, std::time_t now,
                  ResolvedSearch& resolved) {
    std::vector<std::string> tables;
    std::string error;
    if (!loadTableNames(dir, tables, error)) {
        reportError(error, "run 'quarnix init' on a fresh directory to see a working quarnix.ini");
        return kExitFailed;
    }
    if (std::find(tables.begin(), tables.end(), request.table) == tables.end())
        return searchError("no table '" + request.table + "' (tables: " + joinNames(tables) + ")",
                           "use --table with one of the tables of DATA/conf/quarnix.ini");
    TableInfo& info = resolved.info;
    if (!loadTableInfo(dir, request.table, info, error)) {
        reportError("search: table '" + request.table + "': " + error,
                    "fix DATA/conf/" + request.table + ".ini or remove it and run 'quarnix init'");
        return kExitFailed;
    }

    QueryOptions options;
    options.table = request.table;
    for (const auto& f : info.fields)
        if (info.segment.count(f)) options.defaultFields.push_back(f);
    options.segmentedFields = info.segment;
    options.searchableFields = info.index;
    options.rangeFields = info.range;
    if (!info.primaryKey.empty()) options.searchableFields.insert(info.primaryKey);

    QueryRange range;
    QuarnQuery& query = resolved.query;
    query = QuarnQuery();
    bool tree = false;
    if (!singleLine(request.query).empty()) {
        QueryParseResult parsed = parseQuery(request.query, options);
        if (!parsed.ok) {
            std::string caret(static_cast<size_t>(displayWidth(request.query.substr(0, parsed.errorPos))), ' ');
            return searchError(parsed.error + "\n    " + request.query + "\n    " + caret + "^",
                               "see 'quarnix search --help' for the query syntax");
        }
        if (request.table == "mail" && !info.primaryKey.empty()) expandIds(parsed.root, info.primaryKey, stores);
        tree = parsed.hasTree;
        if (tree) query = QuarnQuery(toSyntax(parsed.root));
        range = parsed.range;
        if (!parsed.exclusions.empty()) {
            QuarnQuerySyntax any(O_OR);
            for (auto& node : parsed.exclusions) {
                if (request.table == "mail" && !info.primaryKey.empty()) expandIds(node, info.primaryKey, stores);
                any.addQuarnQuerySyntax(toSyntax(node));
            }
            resolved.excludes = true;
            resolved.excluded = QuarnQuery(any);
        }
    } else if (request.range.empty()) {
        return searchError("the query is empty; give a condition, '*' for every message, or a --range");
    }
    if (!request.range.empty()) {
        if (!range.field.empty())
            return searchError("the query bounds '" + range.field + "' already; give --range or FIELD:BEGIN..END, "
                               "not both");
        size_t colon = request.range.find(':');
        size_t dots = colon == std::string::npos ? std::string::npos : request.range.find("..", colon + 1);
        if (colon == std::string::npos || colon == 0 || dots == std::string::npos)
            return searchError("--range takes FIELD:BEGIN..END, e.g. date:2024-01-01..2024-06-30");
        range.field = request.range.substr(0, colon);
        range.begin = request.range.substr(colon + 1, dots - colon - 1);
        range.end = request.range.substr(dots + 2);
        if (!info.range.count(range.field))
            return searchError("'" + range.field + "' cannot bound a range in table '" + request.table +
                               "' (range fields: " + joinNames(names(info.range)) + ")");
    }
    if (!tree && range.field.empty()) {
        // "*": every document, as the range of the first range field from its bottom.
        if (info.range.empty())
            return searchError("'*' needs a range field, and table '" + request.table + "' has none");
        range.field = *info.range.begin();
    }
    if (!range.field.empty()) {
        std::string begin, end;
        if (!rangeBound(range.field, range.begin, now, begin, error) ||
            !rangeBound(range.field, range.end, now, end, error))
            return searchError(error);
        if (!begin.empty() && !end.empty() && begin > end && begin.compare(0, end.size(), end) != 0)
            return searchError("the range begins after it ends (" + begin + " > " + end + ")",
                               "swap BEGIN and END");
        // An end includes everything it is the start of; an empty one is the top.
        query.setRangeField(QuarnQryRngFld(toUtf16(range.field), toUtf16(begin), toUtf16(end) + kRangeTop));
        resolved.excluded.setRangeField(query.getRangeField());
    }
    if (!request.sort.empty()) {
        if (!info.sort.count(request.sort))
            return searchError("'" + request.sort + "' cannot sort table '" + request.table + "' (sortable: " +
                               joinNames(names(info.sort)) + ")");
        query.setSortField(QuarnQrySrtFld(toUtf16(request.sort), request.reverse));
    }
    query.setTop(kAllHits);
    resolved.excluded.setTop(kAllHits);
    return kExitOk;
}

namespace {

// A damaged index is named with the account it belongs to, and the way back.
void reportSearchFailure(const Account& account, int rc) {
    bool damaged = rc == -212 || rc == -1004 || rc == -32;
    reportEngineError("search failed in account '" + account.name + "'", rc,
                      damaged ? "if the index of account '" + account.name + "' is damaged, 'quarnix reindex " +
                                    account.name + "' builds it again"
                              : std::string());
}

}  // namespace

bool countSearchQuery(QuarnIndex& index, const std::vector<Account>& accounts, const SearchRequest& request,
                      const ResolvedSearch& resolved, size_t& total) {
    total = 0;
    for (const Account& account : accounts) {
        int64_t found = 0;
        const int rc = index.count(toUtf16(account.name), toUtf16(request.table), resolved.query, found);
        if (rc != 0) {
            reportSearchFailure(account, rc);
            return false;
        }
        total += static_cast<size_t>(found);
    }
    return true;
}

bool runSearchQuery(QuarnIndex& index, const std::vector<Account>& accounts, const MetaStores& stores,
                    const SearchRequest& request, const ResolvedSearch& resolved, std::vector<Hit>& out) {
    for (size_t a = 0; a < accounts.size(); ++a) {
        const Account& account = accounts[a];
        QuarnHits hits, excluded;
        int rc = index.search(toUtf16(account.name), toUtf16(request.table), resolved.query, hits);
        if (rc == 0 && resolved.excludes)
            rc = index.search(toUtf16(account.name), toUtf16(request.table), resolved.excluded, excluded);
        if (rc != 0) {
            reportSearchFailure(account, rc);
            return false;
        }
        std::set<std::string> without;
        for (int i = 0; i < excluded.size(); ++i) without.insert(toUtf8(excluded.getDocReturnData(i)));
        for (int i = 0; i < hits.size(); ++i) {
            Hit hit;
            hit.id = toUtf8(hits.getDocReturnData(i));
            if (without.count(hit.id)) continue;
            hit.meta = stores[a]->find(hit.id);
            hit.location = stores[a]->location(hit.id);
            hit.account = account.name;
            out.push_back(hit);
        }
    }
    if (accounts.size() > 1 && request.sort == "date") {
        auto date = [](const Hit& h) { return h.meta ? h.meta->date : std::string(); };
        std::stable_sort(out.begin(), out.end(), [&](const Hit& x, const Hit& y) {
            return request.reverse ? date(y) < date(x) : date(x) < date(y);
        });
    }
    return true;
}

}  // namespace cli
