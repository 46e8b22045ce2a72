#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <set>

#include "cli/cmd_common.h"
#include "cli/commands.h"
#include "cli/engine_session.h"
#include "cli/errors.h"
#include "cli/output.h"
#include "cli/search_request.h"
#include "cli/utf.h"

namespace cli {

const char* const kSearchUsage =
    "usage: quarnix search [options] QUERY...\n"
    "\n"
    "Searches every account, or the one of --account. QUERY: conditions joined by AND (or a\n"
    "blank), OR and NOT (or a leading '-'), in any case, grouped with parentheses:\n"
    "  subject:hello              the field holds the word (a word may be part of a longer one)\n"
    "  body:\"device tree\"         the words stand next to each other\n"
    "  body:(alpha OR beta)       any of the words\n"
    "  openbmc -kernel            the first, without the second (also: openbmc NOT kernel);\n"
    "                             alone (-kernel) from every message\n"
    "  kern*                      the same as kern: words match inside longer words anyway\n"
    "  *                          every message\n"
    "  from:alice@example.org     addresses are searched like text\n"
    "  hello                      in any text field (subject, from, to, body)\n"
    "  id:ID                      one message, by the id that search prints or its Message-ID\n"
    "  date:2024-01..2024-03      dates from BEGIN through END: YYYY, YYYY-MM, YYYY-MM-DD, today,\n"
    "                             yesterday, or a time ago (3d, 2w, 6m, 1y); a bound may be left\n"
    "                             out (date:3d..); date:2024 is the whole year\n"
    "\n"
    "  --data DIR                 the data directory (default: $QUARNIX_DATA, else\n"
    "                             $XDG_DATA_HOME/quarnix, else ~/.local/share/quarnix)\n"
    "  --account NAME             search one account only\n"
    "  --table NAME               mail (default) or contact\n"
    "  --sort FIELD [--reverse]   order by a sortable field (mail: date), descending with --reverse\n"
    "  --range FIELD:BEGIN..END   the same as FIELD:BEGIN..END in the query\n"
    "  --limit N, --top N         at most N hits (default 20; for files and ids all)\n"
    "  --offset N                 leave out the first N hits\n"
    "  --output summary|json|files|ids\n"
    "                             a table (default), one JSON object per hit and a last line with\n"
    "                             the total, the files the messages came from, or their ids\n"
    "  --json                     the same as --output=json\n";

const char* const kCountUsage =
    "usage: quarnix count [options] QUERY...\n"
    "\n"
    "Prints how many messages match QUERY (see 'quarnix search --help' for its forms).\n"
    "\n"
    "  --data DIR                 the data directory\n"
    "  --account NAME             count in one account only\n"
    "  --table NAME               mail (default) or contact\n"
    "  --range FIELD:BEGIN..END   the same as FIELD:BEGIN..END in the query\n";

namespace {

int terminalWidth() {
    winsize ws{};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 60) return ws.ws_col;
    return 120;
}

struct SearchResult {
    MetaStores stores;
    std::vector<Hit> hits;  // point into stores
    size_t total = 0;       // hits found, of which hits holds the first
};

// How many hits a search shows from its offset on.
size_t pageSize(const SearchRequest& request, size_t found) {
    const bool everything = request.output == SearchRequest::FILES || request.output == SearchRequest::IDS;
    return request.limit > 0 ? static_cast<size_t>(request.limit) : everything ? found : 20;
}

// Parsing, resolving and running, shared by search and count; fills result.
int findHits(const char* command, const char* usage, const std::vector<std::string>& args, bool forCount,
             SearchRequest& request, SearchResult& result) {
    ParsedArgs parsed;
    int exit = kExitOk;
    if (!parseCommand(command, usage, args, searchOptions(forCount), parsed, exit)) return exit;
    std::string error;
    if (!readSearchRequest(parsed, forCount, request, error)) return usageError(command, error);
    if (parsed.positional.empty() && request.range.empty()) {
        std::fputs(usage, stderr);
        return kExitUsage;
    }
    DataDir dir;
    std::vector<Account> all, accounts;
    if (!openDataDir(parsed, dir, all)) return kExitFailed;
    // A table that does not exist is a wrong command line, whatever the accounts.
    std::vector<Account> some = all;
    if (!request.account.empty()) some.clear();
    if (const Account* named = findAccount(all, request.account)) some.push_back(*named);
    // Reading what the imports recorded takes longer than a count: only ids and hits need it.
    bool loaded = false;
    MetaStoresSource stores = [&]() -> const MetaStores& {
        if (!loaded) loadMetaStores(dir, some, request.table, result.stores);
        loaded = true;
        return result.stores;
    };
    ResolvedSearch resolved;
    exit = resolveSearch(dir, request, stores, std::time(nullptr), resolved);
    if (exit != kExitOk) return exit;
    // Hits are looked up after the search, each account's own only, unless the accounts'
    // hits are ordered by the dates recorded there.
    const bool lookUpAfter = !loaded && !forCount && !(some.size() > 1 && request.sort == "date");
    if (lookUpAfter) {
        for (size_t a = 0; a < some.size(); ++a) result.stores.push_back(std::make_unique<MetaStore>());
    } else if (!forCount || resolved.excludes) {
        stores();
    }
    if (!selectAccounts(dir, all, request.account, accounts)) return kExitFailed;

    // Without exclusions the engine counts the hits, and a page of a summary or JSON needs
    // only each account's first hits up to the page's end.
    const bool counted = !resolved.excludes && (forCount || request.output == SearchRequest::SUMMARY ||
                                                request.output == SearchRequest::JSON);
    if (counted && !forCount) {
        const size_t end = static_cast<size_t>(request.offset) + pageSize(request, 0);
        resolved.query.setTop(static_cast<int>(std::min<size_t>(end, static_cast<size_t>(resolved.query.getTop()))));
    }
    EngineSession engine;
    if (!engine.startReader(dir, all)) return kExitFailed;
    bool ok = counted ? countSearchQuery(engine.index(), accounts, request, resolved, result.total) : true;
    if (ok && !(forCount && counted))
        ok = runSearchQuery(engine.index(), accounts, result.stores, request, resolved, result.hits);
    if (!counted) result.total = result.hits.size();
    engine.stop();
    if (ok && lookUpAfter) {
        std::vector<std::set<std::string>> ids(some.size());
        auto accountOf = [&](const Hit& hit) {
            size_t a = 0;
            while (a + 1 < some.size() && some[a].name != hit.account) ++a;
            return a;
        };
        for (const Hit& hit : result.hits) ids[accountOf(hit)].insert(hit.id);
        result.stores.clear();
        loadMetaStores(dir, some, request.table, result.stores, &ids);
        for (Hit& hit : result.hits) {
            hit.meta = result.stores[accountOf(hit)]->find(hit.id);
            hit.location = result.stores[accountOf(hit)]->location(hit.id);
        }
    }
    return ok ? kExitOk : kExitFailed;
}

void printFiles(const std::vector<Hit>& shown) {
    std::set<std::string> printed;
    size_t unknown = 0;
    for (const auto& hit : shown) {
        if (!hit.location) {
            ++unknown;
        } else if (printed.insert(hit.location->path).second) {
            std::printf("%s\n", hit.location->path.c_str());
        }
    }
    std::fflush(stdout);
    if (unknown > 0)
        reportError(std::to_string(unknown) + " of the messages have no recorded file",
                    "they were imported by an earlier version; import their sources again to record them");
}

void printSummary(const std::vector<Hit>& shown, size_t total, size_t offset) {
    if (total == 0) {
        std::printf("no hits\n");
        return;
    }
    if (!shown.empty()) std::fputs(formatHitTable(shown, terminalWidth()).c_str(), stdout);
    if (shown.size() == total)
        std::printf("%zu hit%s\n", total, total == 1 ? "" : "s");
    else if (shown.empty())
        std::printf("none of %zu hits after the first %zu\n", total, offset);
    else
        std::printf("hits %zu to %zu of %zu (--limit N and --offset N show others)\n", offset + 1,
                    offset + shown.size(), total);
}

}  // namespace

int runSearch(const std::vector<std::string>& args) {
    SearchRequest request;
    SearchResult result;
    int exit = findHits("search", kSearchUsage, args, false, request, result);
    if (exit != kExitOk) return exit;

    size_t limit = pageSize(request, result.hits.size());
    size_t total = result.total;
    size_t offset = std::min(static_cast<size_t>(request.offset), result.hits.size());
    std::vector<Hit> shown(result.hits.begin() + static_cast<long>(offset),
                           result.hits.begin() + static_cast<long>(std::min(result.hits.size(), offset + limit)));
    switch (request.output) {
        case SearchRequest::JSON:
            for (const auto& hit : shown)
                std::printf("%s\n", formatHitJson(hit, hit.account, request.table).c_str());
            std::printf("%s\n", formatTotalJson(total, static_cast<size_t>(request.offset), shown.size()).c_str());
            break;
        case SearchRequest::FILES:
            printFiles(shown);
            break;
        case SearchRequest::IDS:
            for (const auto& hit : shown) std::printf("%s\n", hit.id.c_str());
            break;
        case SearchRequest::SUMMARY:
            printSummary(shown, total, static_cast<size_t>(request.offset));
            break;
    }
    return kExitOk;
}

int runCount(const std::vector<std::string>& args) {
    SearchRequest request;
    SearchResult result;
    int exit = findHits("count", kCountUsage, args, true, request, result);
    if (exit != kExitOk) return exit;
    std::printf("%zu\n", result.total);
    return kExitOk;
}

}  // namespace cli
