// The data directory of the command-line host: the engine's settings and schema files,
// the accounts it knows and, per account, what the import learnt about each message.
//
//   DATA/conf/quarnix.ini, DATA/conf/<table>.ini   engine settings and table schemas
//   DATA/record.dat, DATA/quarnixLog.log             the engine's task log and log
//   DATA/accounts.tsv                                account name <TAB> data path below DATA
//   DATA/accounts/<dir>/                             the account's index, backup, ...
//   DATA/accounts/<dir>/messages.tsv                 id <TAB> date <TAB> from <TAB> subject
#ifndef QUARNIX_TOOLS_CLI_DATA_DIR_H
#define QUARNIX_TOOLS_CLI_DATA_DIR_H

#include <cstdio>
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

struct MessageMeta {
    std::string date, from, subject;
};

// The per-account list of imported messages: the id set that keeps a second import from
// adding a message again, and the text that search results show next to an id.
class MetaStore {
public:
    bool load(const std::string& path, std::string& error);
    bool contains(const std::string& id) const { return m_entries.count(id) != 0; }
    const MessageMeta* find(const std::string& id) const;
    size_t size() const { return m_entries.size(); }
    // Appends and flushes at once, so the file never lags what the engine was given.
    bool add(const std::string& id, const MessageMeta& meta, std::string& error);
    void close();
    ~MetaStore() { close(); }

private:
    std::string m_path;
    std::map<std::string, MessageMeta> m_entries;
    FILE* m_out = nullptr;
    bool m_needNewline = false;
};

std::string escapeTsv(const std::string& value);
std::string unescapeTsv(const std::string& value);

}  // namespace cli

#endif
