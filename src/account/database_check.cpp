#include "account/database_check.h"

#include <xapian.h>

#include <cerrno>
#include <cstring>
#include <list>

#include "account/database_files.h"
#include "os/file.h"
#include "os/text_convert.h"

using namespace NOsAbstract;

namespace {

bool endsWith(const std::u16string& text, const std::u16string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The probe or any table file: what a database, whole or not, leaves in its directory.
bool holdsDatabaseFiles(const std::u16string& directory) {
    std::list<DirectoryEntry> entries;
    if (!OSListDirectory(directory, entries)) return false;
    for (const DirectoryEntry& entry : entries) {
        if (entry.isDirectory) continue;
        if (entry.name == kDatabaseProbeFile || endsWith(entry.name, u".glass")) return true;
    }
    return false;
}

// The storage library opens a database without a lazily made table (term lists, document
// data) as if that table were empty; a document whose term list is gone can then never
// be replaced or removed properly.
void checkTables(const Xapian::Database& database) {
    const Xapian::PostingIterator first = database.postlist_begin(std::string());
    if (first == database.postlist_end(std::string())) return;
    // The first document that exists: its term list and its data must read.
    database.termlist_begin(*first);
    database.get_document(*first).get_data();
}

// Every posting list, and every document's term list and data: the tables' blocks as a
// search or an update would read them. (The library's own check would do, but trips the
// address sanitizer inside the library.)
void readEveryBlock(const Xapian::Database& database) {
    for (Xapian::TermIterator term = database.allterms_begin(); term != database.allterms_end(); ++term) {
        for (Xapian::PostingIterator it = database.postlist_begin(*term); it != database.postlist_end(*term); ++it) {
        }
    }
    for (Xapian::PostingIterator doc = database.postlist_begin(std::string()); doc != database.postlist_end(std::string());
         ++doc) {
        for (Xapian::TermIterator it = database.termlist_begin(*doc); it != database.termlist_end(*doc); ++it) {
        }
        database.get_document(*doc).get_data();
    }
}

}  // namespace

DatabaseHealth checkDatabase(const std::u16string& directory, CheckDepth depth, std::string& why) {
    why.clear();
    if (!holdsDatabaseFiles(directory)) return DatabaseHealth::kAbsent;
    if (!OSFileExists(joinPath(directory, kDatabaseProbeFile))) {
        // Copies take the probe away first: a copy cut short, or tables without their root.
        why = "no version file beside the tables";
        return DatabaseHealth::kDamaged;
    }
    const std::string path = wideToUtf8(directory);
    try {
        Xapian::Database database(path);
        checkTables(database);
        if (depth == CheckDepth::kFull) readEveryBlock(database);
    } catch (const Xapian::Error& e) {
        why = e.get_description();
        return DatabaseHealth::kDamaged;
    }
    return DatabaseHealth::kUsable;
}

bool mayPassOnRetry(const Xapian::Error& error) {
    const std::string type = error.get_type();
    if (type == "DatabaseLockError" || type == "DatabaseModifiedError") return true;
    if (type == "DatabaseCorruptError" || type == "DatabaseVersionError" || type == "FeatureUnavailableError") {
        return false;
    }
    const char* system = error.get_error_string();
    return system != nullptr && *system != '\0' && std::strcmp(system, std::strerror(ENOENT)) != 0;
}
