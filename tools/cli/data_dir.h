// The data directory of the command-line host: the engine's settings and schema files,
// the accounts it knows and, per account, what the import learnt about each message.
//
//   DATA/conf/quarnix.ini, DATA/conf/<table>.ini   engine settings and table schemas
//   DATA/record.dat, DATA/quarnixLog.log             the engine's task log and log
//   DATA/accounts.tsv                                account name <TAB> data path below DATA
//   DATA/accounts/<dir>/                             the account's index, backup, ...
//   DATA/accounts/<dir>/messages.tsv                 what the import learnt (cli/meta_store.h)
//   DATA/accounts/<dir>/messages.idx                 where its rows stand, made by searches
//                                                    (cli/row_index.h)
//   DATA/accounts/<dir>/sources.txt                  the sources imported, one path a line
#ifndef QUARNIX_TOOLS_CLI_DATA_DIR_H
#define QUARNIX_TOOLS_CLI_DATA_DIR_H

#include <map>
#include <set>
#include <string>
#include <vector>

namespace cli {

struct DataDir {
    std::string root;  // absolute, without a trailing '/'

    static DataDir at(const std::string& path);
    std::string conf() const { return root + "/conf"; }
    std::string settingsFile() const { return conf() + "/quarnix.ini"; }
    std::string schemaFile(const std::string& table) const { return conf() + "/" + table + ".ini"; }
    std::string accountsFile() const { return root + "/accounts.tsv"; }
    std::string taskLog() const { return root + "/record.dat"; }
};

// What init writes; existing files are kept. created lists the files written.
bool initDataDir(const DataDir& dir, std::vector<std::string>& created, std::vector<std::string>& kept,
                 std::string& error);

struct Account {
    std::string name;     // the engine's account id
    std::string relPath;  // below DATA, e.g. "accounts/work"
};

std::string accountPath(const DataDir& dir, const Account& account);
// Refuses names that cannot be kept on one line of accounts.tsv.
bool validAccountName(const std::string& name, std::string& why);
// A directory name made only of safe characters; a hash keeps different names apart.
std::string accountDirName(const std::string& name, const std::vector<Account>& existing);

bool loadAccounts(const DataDir& dir, std::vector<Account>& accounts, std::string& error);
bool appendAccount(const DataDir& dir, const Account& account, std::string& error);
const Account* findAccount(const std::vector<Account>& accounts, const std::string& name);

// The roles of one table as its schema file declares them.
struct TableInfo {
    std::string name;
    std::vector<std::string> fields;
    std::string primaryKey;
    std::set<std::string> index, segment, sort, range;
    std::string returnField;
};
bool loadTableInfo(const DataDir& dir, const std::string& table, TableInfo& info, std::string& error);
// Table names from the settings file.
bool loadTableNames(const DataDir& dir, std::vector<std::string>& tables, std::string& error);
// The engine's MaxFieldSize in bytes, as the settings file sets it (1000 KiB unless it does):
// the engine keeps no more of a field's value than this.
long maxFieldBytes(const DataDir& dir);

// --data DIR, else $QUARNIX_DATA, else $XDG_DATA_HOME/quarnix, else $HOME/.local/share/quarnix;
// "" when none of them is set.
std::string chooseDataPath(const std::string& option, const char* quarnixData, const char* xdgDataHome,
                           const char* home);

std::string escapeTsv(const std::string& value);
std::string unescapeTsv(const std::string& value);

}  // namespace cli

#endif
