/*
 * Lays out and reads the data directory: where it is, its settings and table schemas, and the list
 * of accounts. Initialising writes default files only where none exist, and the loading functions
 * read them back into plain structures. An account is one line of the accounts file, holding a
 * name and a path relative to the root. The name is meant to be checked and given a directory name
 * before the line is appended, because the loader refuses paths of any other shape. Failures are
 * returned as false with a message in an output parameter, so the caller decides how to report
 * them.
 */
#include "cli/data_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>

#include "cli/utf.h"
#include "config/ft_config.h"
#include "config/ini_file.h"
#include "config/name_list.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// The engine reads these with a strict INI reader: no blanks around '=', nothing but
// printable ASCII at the start of a line.
const char* kSettings =
    "; Engine settings for the quarnix command-line host. Every key, its default and unit:\n"
    "; docs/SETTINGS.md in the quarnix sources.\n"
    "[QUARNIX]\n"
    "; Bulk imports: no pauses after file calls and between tasks.\n"
    "Throttle=0\n"
    "; Standard output belongs to the search results.\n"
    "LogConsole=0\n"
    "TermLayout=ngram\n"
    "[Schema]\n"
    "Tables=mail,contact\n";

// Addresses hold '.', which the word rule refuses in exact fields: so from and to are
// segmented like the texts. Dates sort and range as "YYYY-MM-DD HH:MM:SS" in UTC.
const char* kMailSchema =
    "[Table]\n"
    "Name=mail\n"
    "Field=id,subject,from,to,date,body\n"
    "PrimaryKey=id\n"
    "Index=id,subject,from,to,body\n"
    "Segment=subject,from,to,body\n"
    "Return=id\n"
    "Sort=date\n"
    "Range=date\n";

// There is no Range key, so loadTableInfo leaves the range set of this table empty. The id is
// indexed but not segmented, unlike the other indexed fields.
const char* kContactSchema =
    "[Table]\n"
    "Name=contact\n"
    "Field=id,name,email,phone,note\n"
    "PrimaryKey=id\n"
    "Index=id,name,email,phone,note\n"
    "Segment=name,email,phone,note\n"
    "Return=id\n"
    "Sort=name\n";

// Never overwrites: a file that exists is listed in kept, so edited settings survive another init.
bool writeNew(const std::string& path, const char* content, std::vector<std::string>& created,
              std::vector<std::string>& kept, std::string& error) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
        kept.push_back(path);
        return true;
    }
    std::ofstream out(path, std::ios::binary);
    out << content;
    // Closing flushes the buffer, so a full disk shows up in the state of the stream. Testing
    // before the close could miss it.
    out.close();
    if (!out) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    created.push_back(path);
    return true;
}

// Settings and schemas are read by the engine's own reader, so the command line sees in
// them what the engine will see.
bool loadIni(const std::string& path, IniFile& ini, std::string& error) {
    if (ini.load()) return true;
    // Opened a second time only to choose the message: if the file can be opened, its content is
    // the problem; if not, errno tells why.
    std::ifstream probe(path, std::ios::binary);
    error = probe ? path + " is not a settings file the engine can read (a line starts with a byte other than "
                           "printable ASCII, or there is no [section])"
                  : "cannot read " + path + ": " + std::strerror(errno);
    return false;
}

std::vector<std::string> splitList(const std::string& value) {
    const std::list<std::string> names = splitNameList(value);
    return std::vector<std::string>(names.begin(), names.end());
}

// The 32-bit FNV-1a hash, where the multiplication wraps modulo 2^32 as unsigned arithmetic does.
// The bytes are taken as unsigned char, since a negative char would be sign-extended and change
// the result for names outside ASCII.
uint32_t fnv1a(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

}  // namespace

// Makes the path absolute, so that it stays valid if the working directory changes, and removes
// "." and ".." by text alone without resolving symbolic links. From /home/u, "data/../x/" becomes
// "/home/u/x". Trailing slashes go because other paths are built by appending "/" and a name; the
// root "/" itself is kept. If no absolute path can be formed, the given one is used.
DataDir DataDir::at(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    std::string root = (ec ? fs::path(path) : absolute.lexically_normal()).string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    DataDir dir;
    dir.root = root;
    return dir;
}

// Can be run again on an existing directory: directories that are already there are no error, and
// existing files are kept.
bool initDataDir(const DataDir& dir, std::vector<std::string>& created, std::vector<std::string>& kept,
                 std::string& error) {
    std::error_code ec;
    fs::create_directories(dir.conf(), ec);
    if (ec) {
        error = "cannot create " + dir.conf() + ": " + ec.message();
        return false;
    }
    fs::create_directories(dir.root + "/accounts", ec);
    if (ec) {
        error = "cannot create " + dir.root + "/accounts: " + ec.message();
        return false;
    }
    // Stops at the first file that cannot be written; created and kept then list what was dealt
    // with up to that point.
    return writeNew(dir.settingsFile(), kSettings, created, kept, error) &&
           writeNew(dir.schemaFile("mail"), kMailSchema, created, kept, error) &&
           writeNew(dir.schemaFile("contact"), kContactSchema, created, kept, error);
}

std::string accountPath(const DataDir& dir, const Account& account) { return dir.root + "/" + account.relPath; }

// Sets why only when it returns false. Lengths are in bytes, so a name in a non-Latin script
// reaches the limit of 200 with fewer characters.
bool validAccountName(const std::string& name, std::string& why) {
    if (name.empty()) {
        why = "the account name is empty";
        return false;
    }
    if (name.size() > 200) {
        why = "the account name is longer than 200 bytes";
        return false;
    }
    // A name that cleaning would alter was not valid to begin with. It is refused rather than
    // silently changed, so the stored name is the one the user typed.
    if (sanitizeUtf8(name) != name) {
        why = "the account name is not valid UTF-8";
        return false;
    }
    if (name.front() == ' ' || name.back() == ' ') {
        why = "the account name begins or ends with a blank";
        return false;
    }
    // Tabs and newlines matter most here, as appendAccount writes the name unescaped and they
    // separate the fields and lines of that file. The loop variable must be unsigned: as a signed
    // char, each byte of a multi-byte UTF-8 character would be negative and fail the test.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            why = "the account name holds a control character";
            return false;
        }
    }
    return true;
}

// Derives a directory name that is readable, at most 64 bytes long, and not yet used by an
// existing account in the plain case. "work" stays "work" if it is free; "my mail" becomes
// "my_mail-" followed by eight hex digits.
std::string accountDirName(const std::string& name, const std::vector<Account>& existing) {
    std::string base;
    for (unsigned char c : name) {
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.' || c == '@';
        // Works byte by byte, so a two-byte UTF-8 character turns into two underscores.
        base += safe ? static_cast<char>(c) : '_';
        if (base.size() >= 48) break;
    }
    // "." and ".." are no names of their own, and a name holding ".." would look like a
    // way out of DATA to every later reader of accounts.tsv.
    if (base.find("..") != std::string::npos)
        for (auto& c : base)
            if (c == '.') c = '_';
    // True whenever the directory name no longer says exactly what the account name said,
    // including a name cut at 48 bytes. Different names can then end up with the same base, and
    // the hash tells them apart.
    bool changed = base != name || base.empty() || base[0] == '.';
    auto taken = [&](const std::string& candidate) {
        for (const auto& a : existing)
            if (a.relPath == "accounts/" + candidate) return true;
        return false;
    };
    if (changed || taken(base)) {
        char hash[16];
        // The hash covers the full name, not the shortened base, so two long names that share
        // their first 48 bytes still get different suffixes unless their hashes collide.
        std::snprintf(hash, sizeof hash, "%08x", fnv1a(name));
        // Avoids hidden directories: ".x" becomes "account.x-" and the hash.
        if (base.empty() || base[0] == '.') base = "account" + base;
        base += "-" + std::string(hash);
    }
    return base;
}

// A missing file means that no account was created yet and is a success with an empty list. After
// a false return the list may hold the accounts read before the bad line.
bool loadAccounts(const DataDir& dir, std::vector<Account>& accounts, std::string& error) {
    accounts.clear();
    std::error_code ec;
    if (!fs::exists(dir.accountsFile(), ec)) return true;
    std::ifstream in(dir.accountsFile(), std::ios::binary);
    if (!in) {
        error = "cannot read " + dir.accountsFile() + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        // Lines without a tab or with an empty name are skipped, so no loaded account has an empty
        // name.
        if (tab == std::string::npos || tab == 0) continue;
        Account account;
        account.name = line.substr(0, tab);
        account.relPath = line.substr(tab + 1);
        // Only paths that init itself would have made: nothing that leaves DATA.
        std::string dirName = account.relPath.compare(0, 9, "accounts/") == 0 ? account.relPath.substr(9) : "";
        // Exactly one path component below accounts/ is accepted. "accounts/../x" fails because of
        // its slash, and a path without the prefix yields an empty dirName and fails too. One such
        // line fails the whole load instead of being skipped.
        if (dirName.empty() || dirName == "." || dirName == ".." || dirName.find('/') != std::string::npos) {
            error = dir.accountsFile() + ": unexpected data path '" + account.relPath + "'";
            return false;
        }
        // The first line for a name wins; later ones with the same name are ignored.
        if (!findAccount(accounts, account.name)) accounts.push_back(account);
    }
    return true;
}

// Adds one line and leaves the existing ones untouched. Nothing is escaped, so the name must have
// passed validAccountName. Appending a name that is already listed has no effect on loadAccounts,
// which keeps the first entry.
bool appendAccount(const DataDir& dir, const Account& account, std::string& error) {
    std::ofstream out(dir.accountsFile(), std::ios::binary | std::ios::app);
    out << account.name << '\t' << account.relPath << '\n';
    out.close();
    if (!out) {
        error = "cannot write " + dir.accountsFile() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Compares names byte for byte. The pointer refers to an element of the given vector, so it must
// not be used after that vector has grown or been destroyed; null means that there is no such
// account.
const Account* findAccount(const std::vector<Account>& accounts, const std::string& name) {
    for (const auto& a : accounts)
        if (a.name == name) return &a;
    return nullptr;
}

bool loadTableNames(const DataDir& dir, std::vector<std::string>& tables, std::string& error) {
    IniFile ini(toUtf16(dir.settingsFile()));
    if (!loadIni(dir.settingsFile(), ini, error)) return false;
    tables = splitList(ini.getString("Schema", "Tables", ""));
    // A settings file without tables is treated as an error, so a successful return leaves at
    // least one name in the list.
    if (tables.empty()) {
        error = dir.settingsFile() + " names no table (key Tables in section [Schema])";
        return false;
    }
    return true;
}

// The limit is set in KiB and returned in bytes: MaxFieldSize=64 gives 65536. A settings file that
// cannot be read gives the default without any report, as there is no error parameter here.
long maxFieldBytes(const DataDir& dir) {
    IniFile ini(toUtf16(dir.settingsFile()));
    const long kDefaultKiB = FTConfig::kDefaultMaxFieldSize / 1024;
    if (!ini.load()) return kDefaultKiB * 1024;
    const long kib = ini.getInt("QUARNIX", "MaxFieldSize", static_cast<int>(kDefaultKiB));
    // The engine keeps its default for a value it cannot use.
    if (kib < 1 || kib > FTConfig::kMaxKiBValue) return kDefaultKiB * 1024;
    return kib * 1024;
}

// Only Name and Field are required. The other keys may be missing and then leave their string or
// set empty, as with Range for contacts.
bool loadTableInfo(const DataDir& dir, const std::string& table, TableInfo& info, std::string& error) {
    IniFile ini(toUtf16(dir.schemaFile(table)));
    if (!loadIni(dir.schemaFile(table), ini, error)) return false;
    auto text = [&](const char* key) { return ini.getString("Table", key, ""); };
    // Clears whatever the caller's structure held, since the loops below only insert and would mix
    // the sets of two tables.
    info = TableInfo();
    info.name = text("Name");
    info.fields = splitList(text("Field"));
    info.primaryKey = text("PrimaryKey");
    info.returnField = text("Return");
    for (const auto& f : splitList(text("Index"))) info.index.insert(f);
    for (const auto& f : splitList(text("Segment"))) info.segment.insert(f);
    for (const auto& f : splitList(text("Sort"))) info.sort.insert(f);
    for (const auto& f : splitList(text("Range"))) info.range.insert(f);
    if (info.name.empty() || info.fields.empty()) {
        error = dir.schemaFile(table) + " declares no Name or no Field";
        return false;
    }
    return true;
}

// Makes a value fit into one field of a tab-separated line: a tab becomes a backslash and a t. The
// backslash itself is doubled, as unescapeTsv could not otherwise tell a written escape from the
// same characters in the original text.
std::string escapeTsv(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// Reverses escapeTsv in a single pass from left to right. Two backslashes followed by a t
// therefore come back as one backslash and a t, not as a tab; replacing one escape after the other
// over the whole string would get this wrong.
std::string unescapeTsv(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        char c = value[++i];
        // For any other character the backslash is dropped and the character kept, which also
        // covers the doubled backslash.
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// The first source that is not empty wins: the option, then QUARNIX_DATA, then the XDG directory,
// then the home directory. Variables that are set but empty count as unset. The first two are used
// as given, while the others get a quarnix subdirectory: "/x" as XDG_DATA_HOME gives "/x/quarnix".
// An empty result means that no place is known, and the caller has to deal with it.
std::string chooseDataPath(const std::string& option, const char* quarnixData, const char* xdgDataHome,
                           const char* home) {
    if (!option.empty()) return option;
    if (quarnixData && *quarnixData) return quarnixData;
    if (xdgDataHome && *xdgDataHome) return std::string(xdgDataHome) + "/quarnix";
    if (home && *home) return std::string(home) + "/.local/share/quarnix";
    return std::string();
}

}  // namespace cli
