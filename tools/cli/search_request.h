// A search as the command line asks for it: parsed from the words, resolved against the
// table's schema into an engine query, and run over one account or all of them.
#ifndef QUARNIX_TOOLS_CLI_SEARCH_REQUEST_H
#define QUARNIX_TOOLS_CLI_SEARCH_REQUEST_H

#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/data_dir.h"
#include "cli/meta_store.h"
#include "cli/output.h"
#include "quarnix.h"

namespace cli {

class EngineSession;

struct SearchRequest {
    enum Output { SUMMARY, JSON, FILES, IDS };
    std::string account;  // empty: every account
    std::string table = "mail";
    std::string query;
    std::string sort, range;
    bool reverse = false;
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
};

// What the imports recorded for each account searched, one store per account.
using MetaStores = std::vector<std::unique_ptr<MetaStore>>;
// only: per account, the ids whose rows are kept (null: every row).
void loadMetaStores(const DataDir& dir, const std::vector<Account>& accounts, const std::string& table,
                    MetaStores& stores, const std::vector<std::set<std::string>>* only = nullptr);

// The stores, loaded when first asked for: only a query of message ids needs them.
using MetaStoresSource = std::function<const MetaStores&()>;

// Checks the request against DATA's schema and builds the engine query. Returns the
// exit status: 0, or the status of the reported error.
int resolveSearch(const DataDir& dir, const SearchRequest& request, const MetaStoresSource& stores, std::time_t now,
                  ResolvedSearch& resolved);

// The number of hits over the accounts, read without the hits; for a query without
// exclusions. False after reporting the error.
bool countSearchQuery(QuarnIndex& index, const std::vector<Account>& accounts, const SearchRequest& request,
                      const ResolvedSearch& resolved, size_t& total);

// Every hit over the accounts, in the engine's order within an account; sorted by date
// across accounts when the request sorts by date. Hits point into stores.
bool runSearchQuery(QuarnIndex& index, const std::vector<Account>& accounts, const MetaStores& stores,
                    const SearchRequest& request, const ResolvedSearch& resolved, std::vector<Hit>& hits);

}  // namespace cli

#endif
