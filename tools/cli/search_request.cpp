/*
 * Turns the words of the command line into a search and runs it. The words are first copied into a
 * request, which is then resolved against the table's schema: either into one engine query with
 * one range and an optional query of exclusions, or into a tree whose parts are searched
 * separately. Running a resolved search collects ids account by account, takes out the excluded
 * ones, attaches what the imports recorded and, where several result lists meet, sorts by recorded
 * date. Resolving comes first, since running relies on the schema and the bounds it stores. Both
 * steps share the stores of import records, which are loaded on demand. Errors are reported where
 * they are found, and the callers only pass on the status.
 */
#include "cli/search_request.h"

#include <fnmatch.h>

#include <algorithm>
#include <set>

#include "cli/cmd_common.h"
#include "cli/dates.h"
#include "cli/errors.h"
#include "cli/mail_fields.h"
#include "cli/mail_parser.h"
#include "cli/query_parser.h"
#include "cli/utf.h"

namespace cli {

namespace {

// Changes the bytes A to Z and no others, so the bytes of a multi-byte UTF-8 character pass
// through as they are.
std::string asciiLower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The set's order carries over, so the field lists in error messages come out sorted.
std::vector<std::string> names(const std::set<std::string>& set) { return {set.begin(), set.end()}; }

// Reports and yields the usage status in one expression, so that a check can end with "return
// searchError(...)".
int searchError(const std::string& what, const std::string& hint = "see 'quarnix search --help'") {
    reportError("search: " + what, hint);
    return kExitUsage;
}

// id:VALUE finds the message by the key that search prints or by its Message-ID, and by
// the key of an earlier version when one recorded it.
void expandIds(QueryNode& node, const std::string& keyField, SearchStores& stores) {
    // Children go first: the terms put under node further down are keys already and must not be
    // expanded a second time.
    for (auto& child : node.children) expandIds(child, keyField, stores);
    if (node.kind != QueryNode::TERM || node.field != keyField) return;
    std::vector<std::string> keys = keysForTypedId(node.value);
    std::string legacy = legacyMessageIdKey(node.value);
    // Unless the stores are loaded whole, this reads them again for the one key. The search in
    // keys keeps the key from being added twice when several accounts recorded it.
    for (const auto& store : stores.rowsOf({legacy}))
        if (store->recordedEarlier(legacy) && std::find(keys.begin(), keys.end(), legacy) == keys.end())
            keys.push_back(legacy);
    // One key replaces the typed value in place. With no key the term stays as typed, and with two
    // or more it becomes an OR with one term per key.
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
    // An empty bound is an open end for dates too, so it must not reach the date parser. The
    // callers append kRangeTop to an end, which makes an empty one the top.
    if (text.empty() || field != "date") {
        bound = asciiLower(text);
        return true;
    }
    return parseDateBound(text, now, bound, error);
}

bool readOutput(const ParsedArgs& parsed, SearchRequest& request, std::string& error) {
    // With --json the default becomes json, so --json alone and --json --output=json both pass the
    // next check, while --json --output=ids fails it.
    std::string output = parsed.value("output", parsed.has("json") ? "json" : "summary");
    if (parsed.has("json") && output != "json") {
        error = "--json and --output=" + output + " do not go together";
        return false;
    }
    static const std::pair<const char*, SearchRequest::Output> kOutputs[] = {
        {"summary", SearchRequest::SUMMARY}, {"json", SearchRequest::JSON},     {"jsonl", SearchRequest::JSONL},
        {"files", SearchRequest::FILES},     {"files0", SearchRequest::FILES0}, {"ids", SearchRequest::IDS},
        {"links", SearchRequest::LINKS}};
    for (const auto& o : kOutputs) {
        if (output != o.first) continue;
        request.output = o.second;
        if (o.second != SearchRequest::LINKS) return true;
        // "--output=links DIR": the folder is the first word.
        if (parsed.positional.size() < 2) {
            error = "--output=links needs a folder and a query: --output=links DIR QUERY";
            return false;
        }
        request.linksDir = parsed.positional[0];
        // readSearchRequest joined the words with single spaces, so the folder and one space are
        // cut off: "out from:anna" with the folder "out" loses 4 characters and leaves
        // "from:anna". The min keeps substr from throwing when the query is shorter than that.
        request.query = request.query.substr(std::min(request.query.size(), request.linksDir.size() + 1));
        return true;
    }
    error = "--output takes summary, json, jsonl, files, files0, ids or links, not '" + output + "'";
    return false;
}

// --sort=newest-first and --sort=oldest-first order by date; --sort FIELD as before.
bool readSort(SearchRequest& request, std::string& error) {
    if (request.sort != "newest-first" && request.sort != "oldest-first") return true;
    // A bare --reverse was refused earlier, so here it can only stand beside one of the two named
    // orders, which fix the direction themselves.
    if (request.reverse) {
        error = "--reverse goes with --sort FIELD, not with --sort=" + request.sort;
        return false;
    }
    // Must come before the next line, which overwrites the word it tests. "newest-first" becomes
    // the field date with reverse set, "oldest-first" the same field without it.
    request.reverse = request.sort == "newest-first";
    request.sort = "date";
    return true;
}

}  // namespace

// With forCount the list ends after the three options that choose what is searched. A count has no
// order, page or output format to set.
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
    // Starts from the defaults, so nothing of an earlier request survives in a reused object.
    request = SearchRequest();
    request.account = parsed.value("account");
    request.table = parsed.value("table", "mail");
    request.range = parsed.value("range");
    for (size_t i = 0; i < parsed.positional.size(); ++i) request.query += (i ? " " : "") + parsed.positional[i];
    // For a count the sort, limit, offset and output fields keep their defaults.
    if (forCount) return true;
    request.sort = parsed.value("sort");
    request.reverse = parsed.has("reverse");
    if (request.reverse && request.sort.empty()) {
        error = "--reverse needs --sort FIELD";
        return false;
    }
    // Both options write the same field. When both are given, --limit wins because it is read
    // second.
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
    return readOutput(parsed, request, error) && readSort(request, error);
}

const MetaStores& SearchStores::whole() { return m_whole ? m_stores : load(nullptr); }

const MetaStores& SearchStores::rowsOf(const MetaStore::IdSet& ids) { return m_whole ? m_stores : load(&ids); }

// Replaces all stores at once. With ids it asks for those rows only, with null for whole files.
const MetaStores& SearchStores::load(const MetaStore::IdSet* ids) {
    // Destroys the old stores, and with them whatever earlier hits point to.
    m_stores.clear();
    for (const auto& account : m_accounts) {
        auto meta = std::make_unique<MetaStore>();
        std::string error;
        // Another table gets an empty store for each account, so the store at index i still
        // belongs to the account at index i.
        if (m_table == "mail") {
            const std::string file = metaFile(m_dir, account);
            // A file that fails to load is reported and its store stays in the list, so the search
            // goes on and the positions still match the accounts.
            if (!(ids ? meta->loadRowsOf(file, *ids, error) : meta->load(file, error))) reportError(error);
            loadSources(sourcesFile(m_dir, account), meta->sources, error);
        }
        m_stores.push_back(std::move(meta));
    }
    // Once set, both accessors return these stores without reading again. A partial load leaves it
    // false, so the next call loads anew.
    m_whole = ids == nullptr;
    return m_stores;
}

namespace {

bool loadTable(const DataDir& dir, const SearchRequest& request, TableInfo& info, int& exit) {
    std::vector<std::string> tables;
    std::string error;
    // Set beforehand for the two failures of reading the configuration. An unknown table name
    // replaces it with the usage status.
    exit = kExitFailed;
    if (!loadTableNames(dir, tables, error)) {
        reportError(error, "run 'quarnix init' on a fresh directory to see a working quarnix.ini");
        return false;
    }
    if (std::find(tables.begin(), tables.end(), request.table) == tables.end()) {
        exit = searchError("no table '" + request.table + "' (tables: " + joinNames(tables) + ")",
                           "use --table with one of the tables of DATA/conf/quarnix.ini");
        return false;
    }
    if (!loadTableInfo(dir, request.table, info, error)) {
        reportError("search: table '" + request.table + "': " + error,
                    "fix DATA/conf/" + request.table + ".ini or remove it and run 'quarnix init'");
        return false;
    }
    return true;
}

QueryOptions queryOptions(const SearchRequest& request, const TableInfo& info) {
    QueryOptions options;
    options.table = request.table;
    // Words without a field search the segmented fields, in the order in which the schema lists
    // its fields.
    for (const auto& f : info.fields)
        if (info.segment.count(f)) options.defaultFields.push_back(f);
    options.segmentedFields = info.segment;
    options.searchableFields = info.index;
    options.rangeFields = info.range;
    // Makes the key searchable even if the schema does not list it among the indexed fields, as a
    // query by id needs it.
    if (!info.primaryKey.empty()) options.searchableFields.insert(info.primaryKey);
    if (request.table == "mail") {
        if (info.index.count("path")) options.globFields.insert("path");
        // "is" stands for the flag fields and is replaced by one of them in expandMailFields, so
        // it is let through here when unread is indexed.
        if (info.index.count("unread")) options.searchableFields.insert("is");
    }
    return options;
}

bool hasGlob(const std::string& value) { return value.find_first_of("*?[") != std::string::npos; }

// path:GLOB: the paths below the sources that match, as the exact values the field holds.
void expandPathGlob(QueryNode& node, SearchStores& stores) {
    // A set, because the same path below a source can turn up in several accounts and one term is
    // enough for it.
    std::set<std::string> values;
    for (const auto& store : stores.whole())
        for (const auto& row : store->rows())
            for (const auto& source : store->sources) {
                const std::string& path = row.location.path;
                // The slash is part of the comparison: the source "/mail/a" takes "/mail/a/cur/1",
                // which leaves "cur/1", but not "/mail/ab/1".
                if (path.compare(0, source.size() + 1, source + "/") != 0) continue;
                std::string below = path.substr(source.size() + 1);
                // Without FNM_PATHNAME a star also matches slashes, so "cur*" finds "cur/1" and
                // files in deeper folders.
                if (::fnmatch(node.value.c_str(), below.c_str(), 0) == 0) values.insert(exactValue(below));
            }
    // A pattern that matches no file still needs a term in the tree: one that finds nothing gives
    // an AND no hits and takes nothing away under NOT.
    if (values.empty()) values.insert("=00");  // a value no file has
    QueryNode any;
    any.kind = QueryNode::OR;
    any.pos = node.pos;
    for (const auto& v : values) {
        QueryNode term;
        term.field = "path";
        term.value = v;
        any.children.push_back(term);
    }
    // Last step, since the loop above still reads the pattern from node. A single value needs no
    // OR around it.
    node = values.size() == 1 ? any.children.front() : std::move(any);
}

// folder:, path: and is: of the mail table, as the exact values the import wrote.
bool expandMailFields(QueryNode& node, SearchStores& stores, std::string& error) {
    // Children go first, because the terms that expandPathGlob creates have been through
    // exactValue and must not go through it again.
    for (auto& child : node.children)
        if (!expandMailFields(child, stores, error)) return false;
    if (node.kind != QueryNode::TERM) return true;
    // Only path takes patterns. In a folder name the characters *, ? and [ stand for themselves.
    if (node.field == "folder" || (node.field == "path" && !hasGlob(node.value))) {
        node.value = exactValue(node.value);
    } else if (node.field == "path") {
        expandPathGlob(node, stores);
    } else if (node.field == "is") {
        std::string word = asciiLower(node.value);
        // There is no separate field for read mail: "is:read" and "is:seen" both become the field
        // unread with the value "no", while a flag's own keyword becomes its field with "yes".
        bool read = word == "read" || word == "seen";
        for (const auto& flag : flagFields())
            if (word == flag.keyword || (read && std::string(flag.name) == "unread")) {
                node.field = flag.name;
                node.value = read ? "no" : "yes";
                return true;
            }
        error = "is:" + node.value + " is not known; is: takes unread, read, flagged or replied";
        return false;
    }
    return true;
}

// The bounds of every range in a tree combined from its parts, checked like the one range.
bool resolveRanges(QueryNode& node, std::time_t now, std::string& error) {
    for (auto& child : node.children)
        if (!resolveRanges(child, now, error)) return false;
    if (node.kind != QueryNode::RANGE) return true;
    std::string begin, end;
    if (!rangeBound(node.field, node.value, now, begin, error) || !rangeBound(node.field, node.end, now, end, error))
        return false;
    node.value = begin;
    // The top mark makes the end cover everything that begins with it: for a field other than
    // date, an end of "k" takes in "kim". It is appended in UTF-16 and converted back because the
    // node holds UTF-8. rangeIds then uses the bound as it stands.
    node.end = toUtf8(toUtf16(end) + kRangeTop);
    return true;
}

// Parses the query into resolved; returns the exit status.
int parseInto(const SearchRequest& request, const TableInfo& info, SearchStores& stores, std::time_t now,
              ResolvedSearch& resolved, QueryRange& range, bool& tree) {
    QueryParseResult parsed = parseQuery(request.query, queryOptions(request, info));
    if (!parsed.ok) {
        // Measured in display columns, not bytes, so the caret also stands under the right place
        // after wide or multi-byte characters. Query and caret lines share the same indent of four
        // spaces.
        std::string caret(static_cast<size_t>(displayWidth(request.query.substr(0, parsed.errorPos))), ' ');
        // An index without folder explains a refused field better than the syntax help does, so
        // such an error gets the hint to upgrade the schema.
        bool oldSchema = request.table == "mail" && !info.index.count("folder") &&
                         parsed.error.find("cannot be searched") != std::string::npos;
        return searchError(parsed.error + "\n    " + request.query + "\n    " + caret + "^",
                           oldSchema ? "the mail schema of DATA predates folder:, path:, attachment: and is:; "
                                       "'quarnix init' adds them, 'quarnix reindex ACCOUNT' fills them"
                                     : "see 'quarnix search --help' for the query syntax");
    }
    std::string error;
    bool mail = request.table == "mail" && !info.primaryKey.empty();
    if (mail) expandIds(parsed.root, info.primaryKey, stores);
    if (mail && !expandMailFields(parsed.root, stores, error)) return searchError(error);
    // A tree evaluated by sets carries its ranges inside, so range, tree and the exclusions are
    // left untouched here and resolveSearch skips readRange and applyRange.
    if (parsed.bySets) {
        if (!resolveRanges(parsed.root, now, error)) return searchError(error);
        resolved.bySets = true;
        resolved.tree = std::move(parsed.root);
        return kExitOk;
    }
    // False for a query without a condition of its own, such as a lone range. The engine query
    // then stays empty until readRange and applyRange give it a range.
    tree = parsed.hasTree;
    if (tree) resolved.query = QuarnQuery(toSyntax(parsed.root));
    range = parsed.range;
    if (!parsed.exclusions.empty()) {
        // One OR over all exclusions: a message that matches any of them is out, and a single
        // extra search per account finds them all.
        QuarnQuerySyntax any(O_OR);
        for (auto& node : parsed.exclusions) {
            if (mail) expandIds(node, info.primaryKey, stores);
            if (mail && !expandMailFields(node, stores, error)) return searchError(error);
            any.addQuarnQuerySyntax(toSyntax(node));
        }
        resolved.excludes = true;
        resolved.excluded = QuarnQuery(any);
    }
    return kExitOk;
}

// The --range option, or the range the query gave; "*" is the range of the first range field.
int readRange(const SearchRequest& request, const TableInfo& info, bool tree, QueryRange& range) {
    if (!request.range.empty()) {
        if (!range.field.empty())
            return searchError("the query bounds '" + range.field + "' already; give --range or FIELD:BEGIN..END, "
                               "not both");
        size_t colon = request.range.find(':');
        // The dots are looked for after the colon. In "date:2024-01-01..2024-06-30" the colon is
        // at 4 and the dots at 15, so begin is the 10 characters from 5 and end starts at 17.
        // Either bound may be empty.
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
    // With neither a condition nor a range the engine query would select nothing in particular, so
    // the first range field in sorted order is taken with both ends open.
    if (!tree && range.field.empty()) {
        if (info.range.empty())
            return searchError("'*' needs a range field, and table '" + request.table + "' has none");
        range.field = *info.range.begin();
    }
    return kExitOk;
}

int applyRange(const QueryRange& range, std::time_t now, ResolvedSearch& resolved) {
    if (range.field.empty()) return kExitOk;
    std::string begin, end, error;
    if (!rangeBound(range.field, range.begin, now, begin, error) || !rangeBound(range.field, range.end, now, end, error))
        return searchError(error);
    // The bounds compare as text. A begin of "kim" sorts after an end of "k", yet the range is
    // valid because that end covers all that starts with "k"; the prefix test lets it pass.
    if (!begin.empty() && !end.empty() && begin > end && begin.compare(0, end.size(), end) != 0)
        return searchError("the range begins after it ends (" + begin + " > " + end + ")", "swap BEGIN and END");
    // An end includes everything it is the start of; an empty one is the top.
    resolved.query.setRangeField(QuarnQryRngFld(toUtf16(range.field), toUtf16(begin), toUtf16(end) + kRangeTop));
    // The exclusions get the same range, so their search does not collect ids that the main search
    // cannot return.
    resolved.excluded.setRangeField(resolved.query.getRangeField());
    return kExitOk;
}

// The order: --sort FIELD, else newest first where the table sorts by date.
int applySort(const SearchRequest& request, const TableInfo& info, ResolvedSearch& resolved) {
    std::string field = request.sort;
    bool descending = request.reverse;
    // Newest first applies only when no field was asked for. A table that does not sort by date
    // gets no sort field at all.
    if (field.empty() && info.sort.count("date")) {
        field = "date";
        descending = true;
    }
    if (!field.empty() && !info.sort.count(field))
        return searchError("'" + field + "' cannot sort table '" + request.table + "' (sortable: " +
                           joinNames(names(info.sort)) + ")");
    resolved.sortField = field;
    resolved.descending = descending;
    if (!field.empty()) resolved.query.setSortField(QuarnQrySrtFld(toUtf16(field), descending));
    return kExitOk;
}

}  // namespace

int resolveSearch(const DataDir& dir, const SearchRequest& request, SearchStores& stores, std::time_t now,
                  ResolvedSearch& resolved) {
    int exit = kExitOk;
    // Filled inside resolved because a search by sets needs the schema again when it runs.
    TableInfo& info = resolved.info;
    if (!loadTable(dir, request, info, exit)) return exit;
    QueryRange range;
    resolved.query = QuarnQuery();
    bool tree = false;
    if (!singleLine(request.query).empty()) {
        exit = parseInto(request, info, stores, now, resolved, range, tree);
        if (exit != kExitOk) return exit;
        // Such a query has its bounds in the tree, and a separate range would have no place to
        // apply.
        if (resolved.bySets && !request.range.empty())
            return searchError("--range goes with a query of one range at most; write the range into the query");
    } else if (request.range.empty()) {
        return searchError("the query is empty; give a condition, '*' for every message, or a --range");
    }
    if (!resolved.bySets) {
        exit = readRange(request, info, tree, range);
        if (exit == kExitOk) exit = applyRange(range, now, resolved);
        if (exit != kExitOk) return exit;
    }
    exit = applySort(request, info, resolved);
    // The request's limit and offset are not applied here: excluded ids are removed and accounts
    // merged after the engine has answered, so a list cut earlier could lack hits that belong on
    // the page.
    resolved.query.setTop(kAllHits);
    resolved.excluded.setTop(kAllHits);
    return exit;
}

void reportSearchFailure(const char* what, const Account& account, int rc) {
    // A damaged index is named with the account it belongs to, and the way back.
    bool damaged = rc == quarnix::kErrNoSuchAccount || rc == quarnix::kErrDatabaseInit || rc == quarnix::kErrXapian;
    // The advice to reindex is given for the three codes above. Other failures are reported with
    // an empty hint.
    reportEngineError(std::string(what) + " failed in account '" + account.name + "'", rc,
                      damaged ? "if the index of account '" + account.name + "' is damaged, 'quarnix reindex " +
                                    account.name + "' builds it again"
                              : std::string());
}

namespace {

// The ids of one engine search over one account.
// With total, also adds the number of all the query's matches to it.
bool searchIds(QuarnIndex& index, const Account& account, const std::string& table, const QuarnQuery& query,
               std::vector<std::string>& ids, int64_t* total = nullptr) {
    QuarnHits hits;
    int64_t matched = 0;
    int rc = total ? index.search(toUtf16(account.name), toUtf16(table), query, hits, matched)
                   : index.search(toUtf16(account.name), toUtf16(table), query, hits);
    // Adds instead of assigning, so that one counter can sum up several accounts. After a failed
    // search matched may still be 0, which changes nothing.
    if (total) *total += matched;
    if (rc != 0) {
        reportSearchFailure("search", account, rc);
        return false;
    }
    ids.clear();
    for (int i = 0; i < hits.size(); ++i) ids.push_back(toUtf8(hits.getDocReturnData(i)));
    return true;
}

bool containsRange(const QueryNode& node) {
    if (node.kind == QueryNode::RANGE) return true;
    for (const auto& child : node.children)
        if (containsRange(child)) return true;
    return false;
}

using IdSet = std::set<std::string>;

// Evaluates a tree with ranges inside: each part without a range is one engine search,
// each range another, and AND, OR and NOT combine their ids.
class SetSearch {
public:
    // Keeps references to the index, account and schema, which must outlive the object.
    // runSearchQuery makes one for each account and uses it at once.
    SetSearch(QuarnIndex& index, const Account& account, const SearchRequest& request, const TableInfo& info)
        : m_index(index), m_account(account), m_table(request.table), m_info(info) {}

    // Expects out to be empty: the engine searches insert into it without clearing it. After false
    // its content is partial and must be dropped.
    bool eval(const QueryNode& node, IdSet& out) {
        // The engine's hits cannot be inverted directly, so NOT takes the inner ids away from the
        // ids of the whole table.
        if (node.kind == QueryNode::NOT) {
            IdSet inner;
            if (!all(out) || !eval(node.children.front(), inner)) return false;
            for (const auto& id : inner) out.erase(id);
            return true;
        }
        if (node.kind == QueryNode::ALL) return all(out);
        if (node.kind == QueryNode::RANGE) return rangeIds(node.field, node.value, node.end, out);
        // A part without a range goes to the engine in one piece, however deep it is. Only nodes
        // with a range below them are combined here.
        if (!containsRange(node)) return run(QuarnQuery(toSyntax(node)), out);
        return node.kind == QueryNode::OR ? evalOr(node, out) : evalAnd(node, out);
    }

private:
    bool evalOr(const QueryNode& node, IdSet& out) {
        for (const auto& child : node.children) {
            IdSet part;
            if (!eval(child, part)) return false;
            out.insert(part.begin(), part.end());
        }
        return true;
    }

    // The conditions to keep are intersected first and the NOT parts taken away afterwards,
    // whatever their order in the query: {1,2,3} and {2,3,4} give {2,3}, and a NOT part of {3}
    // leaves {2}.
    bool evalAnd(const QueryNode& node, IdSet& out) {
        bool first = true;
        for (const auto& child : node.children) {
            if (child.kind == QueryNode::NOT) continue;
            IdSet part;
            if (!eval(child, part)) return false;
            if (first) out = std::move(part);
            else for (auto it = out.begin(); it != out.end();) it = part.count(*it) ? std::next(it) : out.erase(it);
            first = false;
        }
        // With nothing but NOT parts there is no set to take them from, so the whole table is the
        // start.
        if (first && !all(out)) return false;
        for (const auto& child : node.children) {
            if (child.kind != QueryNode::NOT) continue;
            IdSet part;
            // Evaluates what is inside the NOT. Passing the NOT node itself would fetch the whole
            // table for each such part.
            if (!eval(child.children.front(), part)) return false;
            for (const auto& id : part) out.erase(id);
        }
        return true;
    }

    // A range from the empty text to the top of the first range field stands for the whole table.
    // The table must have a range field, as the first one is read without a check.
    bool all(IdSet& out) { return rangeIds(*m_info.range.begin(), "", toUtf8(kRangeTop), out); }

    bool rangeIds(const std::string& field, const std::string& begin, const std::string& end, IdSet& out) {
        QuarnQuery query;
        query.setRangeField(QuarnQryRngFld(toUtf16(field), toUtf16(begin), toUtf16(end)));
        return run(query, out);
    }

    // Takes the query by value, so the hit limit is set on a copy. The set orders ids by their
    // text and loses the engine's order; runSearchQuery restores the order by date.
    bool run(QuarnQuery query, IdSet& out) {
        query.setTop(kAllHits);
        std::vector<std::string> ids;
        if (!searchIds(m_index, m_account, m_table, query, ids)) return false;
        out.insert(ids.begin(), ids.end());
        return true;
    }

    QuarnIndex& m_index;
    const Account& m_account;
    std::string m_table;
    const TableInfo& m_info;
};

// The records of the hits that need them, in the stores of their accounts.
void describeHits(SearchStores& stores, const std::vector<Account>& accounts, size_t described,
                  std::vector<Hit>& hits) {
    MetaStore::IdSet wanted;
    for (size_t i = 0; i < hits.size() && i < described; ++i) wanted.insert(hits[i].id);
    // With no hits to describe, no store is read.
    if (wanted.empty()) return;
    const MetaStores& loaded = stores.rowsOf(wanted);
    for (size_t i = 0; i < hits.size() && i < described; ++i) {
        // Hits carry the account's name, and its position in accounts is also the position of its
        // store.
        size_t a = 0;
        while (a < accounts.size() && accounts[a].name != hits[i].account) ++a;
        if (a == accounts.size() || a >= loaded.size()) continue;
        hits[i].meta = loaded[a]->find(hits[i].id);
        hits[i].location = loaded[a]->location(hits[i].id);
    }
}

}  // namespace

bool runSearchQuery(QuarnIndex& index, const std::vector<Account>& accounts, SearchStores& stores,
                    const SearchRequest& request, const ResolvedSearch& resolved, size_t described,
                    std::vector<Hit>& out, int64_t* total) {
    // Cleared once here, since searchIds adds each account's matches to it. A search by sets adds
    // nothing, so it then stays 0.
    if (total) *total = 0;
    for (size_t a = 0; a < accounts.size(); ++a) {
        std::vector<std::string> ids, excluded;
        if (resolved.bySets) {
            IdSet found;
            if (!SetSearch(index, accounts[a], request, resolved.info).eval(resolved.tree, found)) return false;
            // These ids come in text order. If the sort is by date, the step at the end puts them
            // right.
            ids.assign(found.begin(), found.end());
        } else if (!searchIds(index, accounts[a], request.table, resolved.query, ids, total) ||
                   (resolved.excludes && !searchIds(index, accounts[a], request.table, resolved.excluded, excluded))) {
            return false;
        }
        // Empty unless the query has exclusions, and then every id passes.
        const IdSet without(excluded.begin(), excluded.end());
        for (const auto& id : ids) {
            if (without.count(id)) continue;
            Hit hit;
            hit.id = id;
            hit.account = accounts[a].name;
            out.push_back(hit);
        }
    }
    // Hits of several accounts, or of several searches, are ordered here by the date the
    // imports recorded.
    const bool byRecordedDate = (accounts.size() > 1 || resolved.bySets) && resolved.sortField == "date";
    // Sorting by date needs the record of every hit, not just of those shown, so all are described
    // in that case. Otherwise the engine's order stands and the first ones suffice.
    describeHits(stores, accounts, byRecordedDate ? out.size() : described, out);
    if (byRecordedDate) {
        // A hit without a record counts as an empty date, which puts it last when newest come
        // first and first when oldest do.
        auto date = [](const Hit& h) { return h.meta ? h.meta->date : std::string(); };
        // Stable, so hits of equal date keep the order in which they were collected. Descending
        // swaps the two sides instead of negating the result, because equal dates must compare
        // false both ways.
        std::stable_sort(out.begin(), out.end(), [&](const Hit& x, const Hit& y) {
            return resolved.descending ? date(y) < date(x) : date(x) < date(y);
        });
    }
    return true;
}

}  // namespace cli
