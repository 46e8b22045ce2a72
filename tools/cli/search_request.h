// A search as the command line asks for it: parsed from the words, resolved against the
// table's schema into an engine query, and run over one account or all of them.
#ifndef QUARNIX_TOOLS_CLI_SEARCH_REQUEST_H
#define QUARNIX_TOOLS_CLI_SEARCH_REQUEST_H

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/data_dir.h"
#include "cli/meta_store.h"
#include "cli/output.h"
#include "cli/query_parser.h"
#include "quarnix.h"

namespace cli {

class EngineSession;

struct SearchRequest {
    enum Output { SUMMARY, JSON, JSONL, FILES, FILES0, IDS, LINKS };
    std::string account;  // empty: every account
    std::string table = "mail";
    std::string query;
    std::string sort, range;  // sort: a field; "" for the table's own order (mail: newest first)
    bool reverse = false;
    std::string linksDir;     // --output=links DIR
    Output output = SUMMARY;
    long limit = -1;  // -1: the output's default
    long offset = 0;
};

// The search options, for the option lists of search and count.
std::vector<OptionDef> searchOptions(bool forCount);
// Fills request from parsed words; false with a message for the user.
bool readSearchRequest(const ParsedArgs& parsed, bool forCount, SearchRequest& request, std::string& error);

struct ResolvedSearch {
    TableInfo info;
    QuarnQuery query;
    // A query of exclusions only: the hits of query (the range, or every document) without
    // those of excluded.
    bool excludes = false;
    QuarnQuery excluded;
    // The query combines the hits of several engine searches: ranges inside OR or NOT,
    // or more than one. tree holds the ranges as RANGE nodes with their bounds resolved.
    bool bySets = false;
    QueryNode tree;
    std::string sortField;  // the field the hits are ordered by ("" none)
    bool descending = false;
};

// What the imports recorded for each account searched, one store per account.
using MetaStores = std::vector<std::unique_ptr<MetaStore>>;

// The stores of the accounts searched, read only as far as a command needs them: a count
// reads none, a top list the rows of the hits it shows. For the table "mail" only.
class SearchStores {
public:
    SearchStores(const DataDir& dir, std::vector<Account> accounts, std::string table)
        : m_dir(dir), m_accounts(std::move(accounts)), m_table(std::move(table)) {}
    // Every row of every account (id: and path: look at all of them).
    const MetaStores& whole();
    // At least the rows of ids (the whole stores once they are loaded). Hits point into
    // the stores until the next call.
    const MetaStores& rowsOf(const MetaStore::IdSet& ids);

private:
    const MetaStores& load(const MetaStore::IdSet* ids);

    DataDir m_dir;
    std::vector<Account> m_accounts;
    std::string m_table;
    MetaStores m_stores;
    bool m_whole = false;
};

// Reports a failed engine search or count ("search", "count") of account, naming reindex
// where the index may be damaged.
void reportSearchFailure(const char* what, const Account& account, int rc);

// Checks the request against DATA's schema and builds the engine query. Returns the
// exit status: 0, or the status of the reported error.
int resolveSearch(const DataDir& dir, const SearchRequest& request, SearchStores& stores, std::time_t now,
                  ResolvedSearch& resolved);

// Every hit over the accounts, in the engine's order within an account; sorted by date
// across accounts when the request sorts by date. The first `described` hits carry what
// the import recorded of them (the others may not); hits point into stores. With total
// (for a query that is one engine search), the engine also counts all the matches there.
bool runSearchQuery(QuarnIndex& index, const std::vector<Account>& accounts, SearchStores& stores,
                    const SearchRequest& request, const ResolvedSearch& resolved, size_t described,
                    std::vector<Hit>& hits, int64_t* total = nullptr);

}  // namespace cli

#endif
