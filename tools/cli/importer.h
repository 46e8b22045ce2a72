// Hands messages to the engine in batches and records, once the engine holds them, what
// was learnt about each: shared by import, new and reindex.
#ifndef QUARNIX_TOOLS_CLI_IMPORTER_H
#define QUARNIX_TOOLS_CLI_IMPORTER_H

#include <cstdint>
#include <functional>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "cli/mail_parser.h"
#include "cli/mail_source.h"
#include "cli/meta_store.h"
#include "quarnix.h"

namespace cli {

struct ImportCounts {
    uint64_t seen = 0;
    uint64_t imported = 0;
    uint64_t present = 0;
    std::vector<std::string> unreadable;  // "label: why"
    uint64_t longBodies = 0;              // bodies the engine keeps only the start of
    std::string firstLongBody;
};

// Where the rows of messages go once the engine holds them. added: the message is new
// to the account (else it was there already and this is one more file of it).
using RowSink = std::function<bool(const MetaRow& row, bool added, std::string& error)>;

// Appends the rows of files that meta does not list yet.
RowSink appendTo(MetaStore& meta);

class Importer {
public:
    // known: what the account held before; checkEngine: also ask the index whether it
    // holds a message that known lacks (known may have been lost or cut short).
    Importer(QuarnIndex& index, const std::string& account, const MetaStore& known, RowSink sink, bool checkEngine,
             long maxFieldBytes);

    // The fields of the mail table beyond the message's text that the schema declares
    // (cli/mail_fields.h); a schema of an earlier version declares none of them.
    void setDeclaredFields(std::set<std::string> fields) { m_declared = std::move(fields); }

    // Reads one file and each message in it. False after an engine failure, which ends
    // the run; progress is told the bytes of the file read so far.
    bool file(const MailFile& file, ImportCounts& counts, const std::function<void(uint64_t)>& progress);
    // Gives the engine what is still batched.
    bool flush(ImportCounts& counts);

private:
    bool message(const std::string& raw, const std::string& label, const MessageLocation& where,
                 ImportCounts& counts);
    QuarnDocument document(const ParsedMail& mail) const;
    bool inEngine(const std::string& id);

    QuarnIndex& m_index;
    std::u16string m_account;
    const MetaStore& m_known;
    RowSink m_sink;
    bool m_checkEngine;
    long m_maxFieldBytes;
    std::set<std::string> m_declared;
    const MailFile* m_file = nullptr;  // the file being read
    std::list<QuarnDocument> m_docs;
    std::vector<std::pair<MetaRow, bool>> m_pending;
    std::set<std::string> m_batchIds;  // ids added in this run, so a second copy is "present"
    size_t m_pendingBytes = 0;
};

// Hands every file to importer with a progress line when wanted, gives the engine the
// last batch and waits until it has applied everything. False after a failure, reported.
bool importFiles(QuarnIndex& index, Importer& importer, const std::vector<MailFile>& files, uint64_t totalBytes,
                 bool progressWanted, ImportCounts& counts);

// After the summary line, on standard error: the unreadable messages and folders, the
// files left alone, and the bodies the engine keeps only the start of.
void reportImportDetails(const ImportCounts& counts, const SourceScan& scan, long maxFieldBytes);

// The time an import waits for the engine to apply what it was given.
constexpr int kApplyTimeoutMs = 30 * 60 * 1000;

}  // namespace cli

#endif
