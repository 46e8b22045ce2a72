// The whole content of an index database as text, for tests that compare two indexes.
#ifndef QUARNIX_TESTS_SUPPORT_INDEX_DUMP_H
#define QUARNIX_TESTS_SUPPORT_INDEX_DUMP_H

#include <xapian.h>

#include <sstream>
#include <string>

namespace testsupport {

// Every document of the database with its terms, positions, values and data, its docid
// and the user metadata: what two indexes must share to be the same.
inline std::string dumpIndex(const std::string& path) {
    Xapian::Database db(path);
    std::ostringstream out;
    out << "last " << db.get_lastdocid() << "\n";
    for (auto key = db.metadata_keys_begin(); key != db.metadata_keys_end(); ++key) {
        out << "meta " << *key << "=" << db.get_metadata(*key) << "\n";
    }
    for (auto id = db.postlist_begin(""); id != db.postlist_end(""); ++id) {
        const Xapian::Document doc = db.get_document(*id);
        out << "doc " << *id << " data " << doc.get_data() << "\n";
        for (auto term = doc.termlist_begin(); term != doc.termlist_end(); ++term) {
            out << " " << *term << ":" << term.get_wdf();
            for (auto pos = term.positionlist_begin(); pos != term.positionlist_end(); ++pos) out << "," << *pos;
        }
        out << "\n";
        for (auto value = doc.values_begin(); value != doc.values_end(); ++value) {
            out << " v" << value.get_valueno() << "=" << *value;
        }
        out << "\n";
    }
    return out.str();
}

// The dump without the count of batches: where the worker cuts the queue into batches
// depends on when it wakes, not on what the index holds.
inline std::string dumpIndexContent(const std::string& path) {
    std::string dump = dumpIndex(path);
    const size_t at = dump.find("meta quarnix.batch=");
    if (at != std::string::npos) dump.erase(at, dump.find('\n', at) - at + 1);
    return dump;
}

}  // namespace testsupport

#endif
