/*
 * Turns mail files into engine documents and records where each message came from. importFiles
 * passes each file to Importer::file, which reads it whole, splits an mbox and gives each message
 * to Importer::message; that parses it, sorts out the ones already present and queues the rest.
 * Importer::flush inserts the queued documents and then passes the queued rows to the sink. A last
 * flush is needed after the final file, because a batch below the limits stays in memory.
 * Unreadable mail is only counted; a false return means an engine or sink failure and ends the
 * run.
 */
#include "cli/importer.h"

#include <unistd.h>

#include <cstdio>

#include "cli/errors.h"
#include "cli/progress.h"
#include "cli/output.h"
#include "cli/mail_fields.h"
#include "cli/mail_parser.h"
#include "cli/utf.h"

namespace cli {

namespace {

// Both limits are tested after a message is queued, so a batch can pass the byte limit (8 MiB of
// raw mail) by the size of its last message.
const int kBatchDocuments = 100;
const size_t kBatchBytes = 8u << 20;

}  // namespace

// The sink holds meta by reference, so meta must outlive it. A row whose path and part are already
// listed counts as success and is not written again.
RowSink appendTo(MetaStore& meta) {
    return [&meta](const MetaRow& row, bool, std::string& error) {
        return meta.knows(row.location.path, row.location.part) || meta.add(row, error);
    };
}

// The index and the known store are kept as references and must outlive the importer; the account
// name is converted once for all engine calls.
Importer::Importer(QuarnIndex& index, const std::string& account, const MetaStore& known, RowSink sink,
                   bool checkEngine, long maxFieldBytes)
    : m_index(index),
      m_account(toUtf16(account)),
      m_known(known),
      m_sink(std::move(sink)),
      m_checkEngine(checkEngine),
      m_maxFieldBytes(maxFieldBytes) {}

bool Importer::file(const MailFile& file, ImportCounts& counts, const std::function<void(uint64_t)>& progress) {
    std::string content, error;
    MessageLocation where{file.path, 0, file.size, file.mtime};
    m_file = &file;
    if (!readWholeFile(file.path, content, error)) {
        ++counts.seen;
        // A file that cannot be read counts as one message seen, and true lets the run go on with
        // the next file.
        counts.unreadable.push_back(file.path + ": " + error);
        return true;
    }
    if (file.kind != MailFile::MBOX) return message(stripEnvelope(content), file.path, where, counts);
    std::vector<std::string> messages = splitMbox(content);
    // Parts of an mbox count from 1, while a file holding a single message keeps part 0.
    for (size_t i = 0; i < messages.size(); ++i) {
        where.part = static_cast<int>(i + 1);
        if (!message(messages[i], file.path + " (message " + std::to_string(i + 1) + ")", where, counts))
            return false;
        // An estimate by message count, not by real offsets: with 4 messages in 1000 bytes it
        // reports 250, 500, 750 and 1000.
        progress(content.size() * (i + 1) / messages.size());
    }
    return true;
}

bool Importer::message(const std::string& raw, const std::string& label, const MessageLocation& where,
                       ImportCounts& counts) {
    ++counts.seen;
    ParsedMail mail;
    std::string why;
    if (!parseMail(raw, mail, why)) {
        counts.unreadable.push_back(label + ": " + why);
        return true;
    }
    MetaRow row{mail.id, MessageMeta{mail.date, mail.from, mail.subject}, where};
    // An account imported by an earlier version knows the message by its case-folded key.
    std::string legacy = legacyMessageIdKey(mail.messageId);
    // The older key is tried only when the current id is unknown, so the row is filed under the
    // key the account already has for this message.
    if (!m_known.contains(mail.id) && !legacy.empty() && legacy != mail.id && m_known.recordedEarlier(legacy))
        row.id = legacy;
    // The two lookups in memory come first, so the engine is queried only for an id that neither
    // holds. A message already present still queues a row, marked false, so that the sink learns
    // of this further file.
    if (m_known.contains(row.id) || m_batchIds.count(row.id) || inEngine(row.id)) {
        ++counts.present;
        m_pending.emplace_back(row, false);
        return true;
    }
    if (m_maxFieldBytes > 0 && mail.body.size() > static_cast<size_t>(m_maxFieldBytes)) {
        // The old value of the counter is tested, so only the first long body leaves its label.
        // The body is still handed over whole.
        if (counts.longBodies++ == 0) counts.firstLongBody = label;
    }
    m_docs.push_back(document(mail));
    m_pending.emplace_back(row, true);
    m_batchIds.insert(row.id);
    m_pendingBytes += raw.size();
    if (static_cast<int>(m_docs.size()) >= kBatchDocuments || m_pendingBytes >= kBatchBytes) return flush(counts);
    return true;
}

QuarnDocument Importer::document(const ParsedMail& mail) const {
    QuarnDocument doc;
    // An empty value adds no field, so a message without a subject gets no subject field at all.
    auto add = [&](const std::string& name, const std::string& value, QuarnField::FIELDTYPE type) {
        if (!value.empty()) doc.addField(toUtf16(name), toUtf16(value), type);
    };
    add("id", mail.id, QuarnField::FIELD_TEXT);
    add("subject", mail.subject, QuarnField::FIELD_TEXT);
    add("from", mail.from, QuarnField::FIELD_TEXT);
    add("to", mail.to, QuarnField::FIELD_TEXT);
    add("date", mail.date, QuarnField::FIELD_TEXT);
    add("body", mail.body, mail.bodyIsHtml ? QuarnField::FIELD_HTML : QuarnField::FIELD_TEXT);
    if (m_declared.count("attachment")) add("attachment", attachmentNames(mail.attachments), QuarnField::FIELD_TEXT);
    // document reads the current file through m_file, so the MailFile given to file() must stay
    // alive while its messages are queued.
    if (m_file)
        for (const auto& field : locationFields(*m_file, m_declared)) add(field.first, field.second, QuarnField::FIELD_TEXT);
    return doc;
}

bool Importer::flush(ImportCounts& counts) {
    if (!m_docs.empty()) {
        // On failure the queue is left as it is and no row reaches the sink, so no message is
        // recorded that the engine refused.
        int rc = m_index.insert(m_account, u"mail", m_docs);
        if (rc != 0) {
            reportEngineError("the engine refused " + std::to_string(m_docs.size()) + " messages", rc);
            return false;
        }
    }
    // Recorded only once the engine holds the messages in its task log.
    for (const auto& entry : m_pending) {
        std::string error;
        if (!m_sink(entry.first, entry.second, error)) {
            reportError(error, "the messages are imported, but a later import may add them again");
            return false;
        }
    }
    counts.imported += m_docs.size();
    // m_batchIds is left filled on purpose of the check in message: a copy of a message from an
    // earlier batch of this run is still recognised.
    m_docs.clear();
    m_pending.clear();
    m_pendingBytes = 0;
    return true;
}

// For an account imported before: a message may be in the index without being in
// messages.tsv (the file was lost or cut short).
bool Importer::inEngine(const std::string& id) {
    if (!m_checkEngine) return false;
    QuarnQuery query(QuarnQuerySyntax(QuarnField(u"id", toUtf16(id))));
    // One hit is enough, since only the existence of the id matters.
    query.setTop(1);
    QuarnHits hits;
    return m_index.search(m_account, u"mail", query, hits) == 0 && hits.size() > 0;
}

bool importFiles(QuarnIndex& index, Importer& importer, const std::vector<MailFile>& files, uint64_t totalBytes,
                 bool progressWanted, ImportCounts& counts) {
    Progress progress(progressWanted && isatty(STDERR_FILENO), totalBytes);
    uint64_t bytesDone = 0;
    bool ok = true;
    for (const auto& file : files) {
        // The importer reports bytes within the current file; adding the sizes of the finished
        // files gives the position in the whole run.
        ok = importer.file(file, counts, [&](uint64_t inFile) { progress.update(counts.seen, bytesDone + inFile); });
        if (!ok) break;
        bytesDone += file.size;
        progress.update(counts.seen, bytesDone);
    }
    // After a failure neither the flush nor the wait is tried, but the progress line is still
    // finished below.
    if (ok) ok = importer.flush(counts);
    if (ok) {
        progress.status("the engine is indexing the last messages...");
        ok = index.waitUntilApplied(kApplyTimeoutMs);
        if (!ok)
            reportError("the engine did not finish indexing within " + std::to_string(kApplyTimeoutMs / 60000) +
                            " minutes",
                        "the messages are safe in DATA/record.dat; the next quarnix command goes on with them");
    }
    progress.finish();
    return ok;
}

void reportImportDetails(const ImportCounts& counts, const SourceScan& scan, long maxFieldBytes) {
    std::fflush(stdout);  // the summary first, then the details
    for (const auto& u : counts.unreadable)
        std::fprintf(stderr, "  unreadable: %s\n", singleLine(sanitizeUtf8(u)).c_str());
    for (const auto& d : scan.unreadableDirs)
        std::fprintf(stderr, "  unreadable folder, passed over: %s\n", singleLine(sanitizeUtf8(d)).c_str());
    for (const auto& entry : scan.leftOut)
        std::fprintf(stderr, "  left out, %s: %zu (first: %s)\n", entry.first.c_str(), entry.second.size(),
                     singleLine(sanitizeUtf8(entry.second.front())).c_str());
    if (!scan.ignored.empty())
        std::fprintf(stderr, "  %zu files that do not look like mail were left alone (first: %s)\n",
                     scan.ignored.size(), singleLine(sanitizeUtf8(scan.ignored.front())).c_str());
    if (counts.longBodies > 0)
        std::fprintf(stderr,
                     "  %llu message bodies are longer than MaxFieldSize (%s): words after that are not found "
                     "(first: %s)\n",
                     static_cast<unsigned long long>(counts.longBodies),
                     formatBytes(static_cast<unsigned long long>(maxFieldBytes)).c_str(),
                     singleLine(sanitizeUtf8(counts.firstLongBody)).c_str());
}

}  // namespace cli
