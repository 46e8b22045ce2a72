#include "account/database_check.h"

#include <xapian.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <sstream>

#include "account/check_stamp.h"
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
        if (depth == CheckDepth::kFull && !checkStampMatches(directory)) {
            // Every block of every table as the library checks them: a commit also reads
            // blocks that no search does, so damage there would stop the first batch.
            // Files unchanged since the engine that checked them stopped need no new read.
            std::ostringstream out;
            const size_t errors = Xapian::Database::check(path, 0, &out);
            if (errors != 0) {
                why = std::to_string(errors) + " errors: " + out.str().substr(0, 200);
                return DatabaseHealth::kDamaged;
            }
        }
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
