/*
 * Runs a query over the accounts and prints either the hits or just their number. Both commands
 * share one path: the arguments become a SearchRequest, which is resolved against the stores into
 * an engine query and then run through an engine session opened for reading, leaving a
 * SearchResult. Depending on the query and on how many hits are wanted, that result holds a bare
 * count, a first page of hits with the full count, or every hit. The search command then cuts the
 * requested window out of the hits and hands it to one printer per output format. The hits point
 * into the stores, so the SearchResult has to live until printing is done.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>

#include "cli/cmd_common.h"
#include "cli/commands.h"
#include "cli/engine_session.h"
#include "cli/errors.h"
#include "cli/output.h"
#include "cli/result_links.h"
#include "cli/search_request.h"
#include "cli/utf.h"

namespace cli {

// The extern declaration in commands.h gives this constant external linkage. Without that include,
// a const at namespace scope would be local to this file and other files could not link to it.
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

// Passed to findHits as the usage text for count, which prints it to stderr when neither a query
// nor a range is given.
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

// The terminal's width; else COLUMNS when a shell exported it; else 80.
int terminalWidth() {
    // The lower bound of 60 holds for a real terminal too: a window 50 columns wide still gets a
    // table laid out for 60, whose lines the terminal then wraps.
    winsize ws{};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return std::max(60, static_cast<int>(ws.ws_col));
    // Reached when stdout is a pipe or a file, or when the terminal reports no width.
    const char* columns = std::getenv("COLUMNS");
    // Text that is not a number parses as 0 and so falls through to 80. COLUMNS=40 gives 60,
    // COLUMNS=5000 gives 1000, COLUMNS=0 gives 80.
    long n = columns ? std::strtol(columns, nullptr, 10) : 0;
    return n > 0 ? static_cast<int>(std::max(60L, std::min(n, 1000L))) : 80;
}

// findHits printed the usage that was asked for: nothing more to print.
const int kHelpShown = -1;
// Hits the table shows without --limit.
constexpr size_t kSummaryLimit = 20;

// What findHits leaves for its callers. The stores are held by pointer so that they outlive
// findHits, where they are made, and they are declared before the hits so that they are destroyed
// after them.
struct SearchResult {
    std::unique_ptr<SearchStores> stores;
    std::vector<Hit> hits;  // point into stores
    int64_t counted = -1;   // a count the engine gave without reading hits (-1: none)
};

// One engine count per account, where the query is a single engine query: no hit is read.
bool countHits(QuarnIndex& index, const std::vector<Account>& accounts, const SearchRequest& request,
               const ResolvedSearch& resolved, int64_t& total) {
    // Starts from 0, so an empty list of accounts counts as a success with no matches.
    total = 0;
    for (const Account& account : accounts) {
        int64_t matched = 0;
        const int rc = index.count(toUtf16(account.name), toUtf16(request.table), resolved.query, matched);
        if (rc != 0) {
            reportSearchFailure("count", account, rc);
            // One failed account fails the whole count; a sum over only some of the accounts would
            // look like a complete answer.
            return false;
        }
        total += matched;
    }
    return true;
}

// How many of the first hits the output shows with what the import recorded of them.
size_t describedHits(const SearchRequest& request, bool forCount) {
    // A count shows no hit, so none needs its recorded details.
    if (forCount) return 0;
    const size_t offset = static_cast<size_t>(request.offset);
    // The offset is included because skipped hits have to be found before they can be left out:
    // --offset 40 --limit 10 asks for 50, of which runSearch shows the last 10.
    if (request.limit > 0) return offset + static_cast<size_t>(request.limit);
    // Programs get every hit; the table shows a page.
    return request.output == SearchRequest::SUMMARY ? offset + kSummaryLimit : static_cast<size_t>(kAllHits);
}

// Parsing, resolving and running, shared by search and count; fills result.
int findHits(const char* command, const char* usage, const std::vector<std::string>& args, bool forCount,
             SearchRequest& request, SearchResult& result) {
    // The steps run from cheap to costly: arguments first, then the data directory, then the
    // resolving of the query, and the engine only once all of these have passed.
    ParsedArgs parsed;
    int exit = kExitOk;
    // A false return with kExitOk means that the help was printed. It becomes kHelpShown so that
    // the caller can tell it from a finished search and prints no result.
    if (!parseCommand(command, usage, args, searchOptions(forCount), parsed, exit))
        return exit == kExitOk ? kHelpShown : exit;
    std::string error;
    if (!readSearchRequest(parsed, forCount, request, error)) return usageError(command, error);
    // A --range alone is a complete query; only when there are no query words either is the usage
    // shown.
    if (parsed.positional.empty() && request.range.empty()) {
        std::fputs(usage, stderr);
        return kExitUsage;
    }
    DataDir dir;
    std::vector<Account> all, accounts;
    if (!openDataDir(parsed, dir, all)) return kExitFailed;
    // A table that does not exist is a wrong command line, whatever the accounts.
    std::vector<Account> some = all;
    // Without --account the list keeps every account, since loadAccounts never yields an empty
    // name for findAccount to match. With a name it shrinks to that account, or to nothing if the
    // name is unknown; resolveSearch still runs then, and selectAccounts deals with the name
    // afterwards.
    if (!request.account.empty()) some.clear();
    if (const Account* named = findAccount(all, request.account)) some.push_back(*named);
    // Stored in the result rather than in a local variable, because the hits collected below point
    // into it and are printed after this function has returned.
    result.stores = std::make_unique<SearchStores>(dir, some, request.table);
    ResolvedSearch resolved;
    // The current time is read once and passed in, so every relative date in the query is measured
    // from the same moment.
    exit = resolveSearch(dir, request, *result.stores, std::time(nullptr), resolved);
    if (exit != kExitOk) return exit;
    if (!selectAccounts(dir, all, request.account, accounts)) return kExitFailed;

    EngineSession engine;
    // The reader is started with all accounts, while the queries below run only over the selected
    // ones.
    if (!engine.startReader(dir, all)) return kExitFailed;
    // The engine's own count and its first hits equal the final answer only when one query says
    // everything. With sets or exclusions the hits have to be collected in full.
    const bool oneQuery = !resolved.bySets && !resolved.excludes;
    const size_t described = describedHits(request, forCount);
    bool ok = false;
    // The cheapest case: result.hits stays empty and result.counted carries the answer.
    if (forCount && oneQuery) {
        ok = countHits(engine.index(), accounts, request, resolved, result.counted);
    } else if (oneQuery && described < static_cast<size_t>(kAllHits)) {
        // A page of hits: each account's first ones (in the order they are shown, so
        // that merging the accounts' pages gives the first of all), counted in one pass.
        resolved.query.setTop(static_cast<int>(described));
        ok = runSearchQuery(engine.index(), accounts, *result.stores, request, resolved, described, result.hits,
                            &result.counted);
    } else {
        // Every hit is collected and result.counted stays -1, which tells the callers to take the
        // number of hits as the total. A count that is not a single engine query ends up here too.
        ok = runSearchQuery(engine.index(), accounts, *result.stores, request, resolved, described, result.hits);
    }
    // Reached after a failed query as well, so the session is stopped on either outcome before the
    // exit status is chosen.
    engine.stop();
    return ok ? kExitOk : kExitFailed;
}

// Several hits can come from one file, such as an mbox, so each path is printed once, at the place
// of its first hit. The end character is a newline, or NUL for the form that keeps paths
// containing newlines apart.
void printFiles(const std::vector<Hit>& shown, char end) {
    std::set<std::string> printed;
    size_t unknown = 0;
    for (const auto& hit : shown) {
        if (!hit.location) {
            ++unknown;
        } else if (printed.insert(hit.location->path).second) {
            // Written by length rather than through a format string, so the bytes of the path go
            // out exactly as recorded.
            std::fwrite(hit.location->path.data(), 1, hit.location->path.size(), stdout);
            std::fputc(end, stdout);
        }
    }
    // Pushes the paths out before the report that may follow, so that buffered output does not
    // turn up after it.
    std::fflush(stdout);
    if (unknown > 0)
        reportError(std::to_string(unknown) + " of the messages have no recorded file",
                    "they were imported by an earlier version; import their sources again to record them");
}

// Expects the full number of matches as total and the requested offset, not the clamped one. With
// 45 matches, --offset 20 prints "hits 21 to 40 of 45", and --offset 50 prints "none of 45 hits
// after the first 50".
void printSummary(const std::vector<Hit>& shown, size_t total, size_t offset) {
    if (total == 0) {
        std::printf("no hits\n");
        return;
    }
    if (!shown.empty()) std::fputs(formatHitTable(shown, terminalWidth()).c_str(), stdout);
    // Total is above 0 here, so equality means that every match is on the screen and no paging
    // hint is needed.
    if (shown.size() == total)
        std::printf("%zu hit%s\n", total, total == 1 ? "" : "s");
    else if (shown.empty())
        std::printf("none of %zu hits after the first %zu\n", total, offset);
    else
        std::printf("hits %zu to %zu of %zu (--limit N and --offset N show others)\n", offset + 1,
                    offset + shown.size(), total);
}

// Prints one JSON object for the whole result. The total covers all matches, not just those
// listed, and the offset is the requested one even when it lies beyond the last hit.
void printJson(const SearchRequest& request, const std::vector<Hit>& shown, size_t total) {
    std::string out = "{\"total\":" + std::to_string(total) + ",\"offset\":" + std::to_string(request.offset) +
                      ",\"hits\":[";
    // The separator goes in front of each hit, so there is no trailing comma. With no hits the
    // array closes on the same line as "[]".
    for (size_t i = 0; i < shown.size(); ++i)
        out += (i ? ",\n  " : "\n  ") + formatHitJson(shown[i], shown[i].account, request.table);
    std::printf("%s%s]}\n", out.c_str(), shown.empty() ? "" : "\n");
}

// Only a failure of writeResultLinks makes this return false. Hits that cannot be linked are
// reported, but the command still succeeds with the links it could make.
bool printLinks(const SearchRequest& request, const std::vector<Hit>& shown) {
    size_t linked = 0, skipped = 0;
    std::string error;
    if (!writeResultLinks(request.linksDir, shown, linked, skipped, error)) {
        reportError(error);
        return false;
    }
    std::printf("%zu links in %s\n", linked, request.linksDir.c_str());
    if (skipped > 0)
        reportError(std::to_string(skipped) + " hits are messages inside an mbox file or have no recorded file",
                    "they cannot be linked; 'quarnix show ID' prints them");
    return true;
}

// Returns false only when the links could not be written; the other formats end in true.
bool printHits(const SearchRequest& request, const std::vector<Hit>& shown, size_t total) {
    switch (request.output) {
        case SearchRequest::JSON:
            printJson(request, shown, total);
            break;
        case SearchRequest::JSONL:
            // One object per line, so a reader can handle hits as they come. The total follows as
            // the last line, also when there are no hits.
            for (const auto& hit : shown)
                std::printf("%s\n", formatHitJson(hit, hit.account, request.table).c_str());
            std::printf("%s\n", formatTotalJson(total, static_cast<size_t>(request.offset), shown.size()).c_str());
            break;
        case SearchRequest::FILES:
        case SearchRequest::FILES0:
            printFiles(shown, request.output == SearchRequest::FILES0 ? '\0' : '\n');
            break;
        case SearchRequest::IDS:
            for (const auto& hit : shown) std::printf("%s\n", hit.id.c_str());
            break;
        case SearchRequest::LINKS:
            return printLinks(request, shown);
        case SearchRequest::SUMMARY:
            printSummary(shown, total, static_cast<size_t>(request.offset));
            break;
    }
    return true;
}

}  // namespace

// Turns the result of findHits into the window from offset to offset + limit. With --limit absent,
// the table shows 20 hits while the other formats show all that were collected.
int runSearch(const std::vector<std::string>& args) {
    SearchRequest request;
    SearchResult result;
    int exit = findHits("search", kSearchUsage, args, false, request, result);
    if (exit != kExitOk) return exit == kHelpShown ? kExitOk : exit;

    bool everything = request.output != SearchRequest::SUMMARY;  // programs get every hit
    size_t limit = request.limit > 0 ? static_cast<size_t>(request.limit) : everything ? result.hits.size()
                                                                                       : kSummaryLimit;
    // Only the first hits are read when the engine counted them all.
    size_t total = result.counted >= 0 ? static_cast<size_t>(result.counted) : result.hits.size();
    // Clamped because an iterator past the end would be undefined behaviour. An offset of 50 over
    // 45 hits becomes 45 and gives an empty window.
    size_t offset = std::min(static_cast<size_t>(request.offset), result.hits.size());
    // The end is clamped as well: 45 hits with offset 40 and limit 20 give the hits at 40 to 44.
    // The copies still refer to result.stores, so result must stay alive until printHits returns.
    std::vector<Hit> shown(result.hits.begin() + static_cast<long>(offset),
                           result.hits.begin() + static_cast<long>(std::min(result.hits.size(), offset + limit)));
    return printHits(request, shown, total) ? kExitOk : kExitFailed;
}

// Prints a bare number and nothing else on stdout, which makes it usable in scripts. No matches is
// a success that prints 0.
int runCount(const std::vector<std::string>& args) {
    SearchRequest request;
    SearchResult result;
    int exit = findHits("count", kCountUsage, args, true, request, result);
    if (exit != kExitOk) return exit == kHelpShown ? kExitOk : exit;
    if (result.counted >= 0) {
        // int64_t is long on some platforms and long long on others; the cast makes it fit %lld on
        // both.
        std::printf("%lld\n", static_cast<long long>(result.counted));
    } else {
        // The query needed sets or exclusions, so the hits were collected and their number is the
        // answer.
        std::printf("%zu\n", result.hits.size());
    }
    return kExitOk;
}

}  // namespace cli
