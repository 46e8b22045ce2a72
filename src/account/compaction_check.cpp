#include "account/compaction_check.h"

#include <xapian.h>

#include "base/error_codes.h"
#include "os/file.h"
#include "os/file_guard.h"
#include "os/path.h"
#include "os/text_convert.h"

namespace {

// Documents compared in full; the ids of all of them are compared in any case.
constexpr Xapian::doccount kSampledDocuments = 64;

bool fileExists(const std::string& path) {
    return NOsAbstract::OSFileExists(utf8ToWide(path));
}

// Whether the first block of the file can be read. The library takes a table it cannot
// open for an empty one; a table file that cannot even be read must not count as empty.
bool fileReadable(const std::string& path) {
    try {
        NOsAbstract::FileGuard file(NOsAbstract::OSOpenFileW(utf8ToWide(path), false, false, true));
        char block[8192];
        return NOsAbstract::OSReadFile(file.get(), block, sizeof block) > 0;
    } catch (const NOsAbstract::COSException&) {
        return false;
    }
}

bool anyDocumentData(const Xapian::Database& database) {
    for (auto it = database.postlist_begin(""); it != database.postlist_end(""); ++it) {
        if (!database.get_document(*it).get_data().empty()) return true;
    }
    return false;
}

// A table file of the source that the compaction did not write is fine only when the
// source table holds nothing.
std::string missingTable(const std::string& sourceDir, const std::string& compactedDir,
                         const Xapian::Database& source) {
    std::string unreadable;
    const auto lost = [&](const char* table) {
        const std::string file = std::string(table) + ".glass";
        if (!fileExists(joinPath(sourceDir, file)) || fileExists(joinPath(compactedDir, file))) return false;
        if (!fileReadable(joinPath(sourceDir, file))) unreadable = table;
        return true;
    };
    for (const char* table : {"postlist", "termlist", "position", "docdata"}) {
        if (lost(table) && !unreadable.empty()) return unreadable + " (unreadable)";
    }
    if (lost("postlist")) return "postlist";
    if (lost("termlist") && source.get_doccount() != 0) return "termlist";
    if (lost("position") && source.has_positions()) return "position";
    if (lost("docdata") && anyDocumentData(source)) return "docdata";
    return std::string();
}

std::string compareDocuments(const Xapian::Database& source, const Xapian::Database& compacted) {
    if (source.get_doccount() != compacted.get_doccount()) return "document count";
    if (source.get_doccount() == 0) return compacted.get_lastdocid() == 0 ? std::string() : "last document id";
    const Xapian::docid offset = *source.postlist_begin("") - 1;
    if (source.get_total_length() != compacted.get_total_length()) return "total length";

    const Xapian::doccount step = std::max<Xapian::doccount>(1, source.get_doccount() / kSampledDocuments);
    Xapian::doccount seen = 0;
    Xapian::docid last = 0;
    auto other = compacted.postlist_begin("");
    for (auto it = source.postlist_begin(""); it != source.postlist_end(""); ++it, ++other, ++seen) {
        if (other == compacted.postlist_end("") || *other != *it - offset) return "document ids";
        last = *other;
        if (seen % step != 0 && seen + 1 != source.get_doccount()) continue;
        const Xapian::Document before = source.get_document(*it);
        const Xapian::Document after = compacted.get_document(*other);
        if (before.get_data() != after.get_data()) return "document data";
        if (before.termlist_count() != after.termlist_count()) return "term list";
        if (before.values_count() != after.values_count()) return "values";
    }
    if (other != compacted.postlist_end("")) return "document ids";
    // The compaction numbers from the first document on and ends at the last one kept.
    return compacted.get_lastdocid() == last ? std::string() : "last document id";
}

}  // namespace

int checkCompactedIndex(const std::string& sourceDir, const std::string& compactedDir, std::string& why) {
    why.clear();
    try {
        Xapian::Database source(sourceDir);
        Xapian::Database compacted(compactedDir);
        const std::string table = missingTable(sourceDir, compactedDir, source);
        if (!table.empty()) {
            why = "table " + table + " missing";
            return kErrDataError;
        }
        why = compareDocuments(source, compacted);
        if (!why.empty()) {
            why += " differs";
            return kErrDataError;
        }
        return kOk;
    } catch (const Xapian::Error& e) {
        why = e.get_description();
        return kErrXapian;
    }
}
