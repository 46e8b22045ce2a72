#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <list>
#include <set>

#include "cli/cmd_common.h"
#include "cli/commands.h"
#include "cli/engine_session.h"
#include "cli/errors.h"
#include "cli/mail_parser.h"
#include "cli/mail_source.h"
#include "cli/progress.h"
#include "cli/utf.h"

namespace cli {

const char* const kImportUsage =
    "usage: quarnix import DATA ACCOUNT SOURCE...\n"
    "\n"
    "Imports mail into the table 'mail' of ACCOUNT, which is registered first when it is new.\n"
    "A SOURCE is a Maildir, a folder (searched recursively) of .eml files or other messages,\n"
    "a single message file or an mbox file. Messages that are already in the account (same\n"
    "Message-ID) are left out; messages that cannot be read are listed and skipped.\n"
    "\n"
    "  --no-progress   no progress line, even when standard error is a terminal\n";

namespace {

const int kBatchDocuments = 100;
const size_t kBatchBytes = 8u << 20;
const int kApplyTimeoutMs = 30 * 60 * 1000;

struct ImportCounts {
    uint64_t seen = 0;
    uint64_t imported = 0;
    uint64_t present = 0;
    std::vector<std::string> unreadable;
};

class Importer {
public:
    Importer(QuarnIndex& index, const std::string& account, MetaStore& meta, bool checkEngine)
        : m_index(index), m_account(toUtf16(account)), m_meta(meta), m_checkEngine(checkEngine) {}

    // False after an engine failure, which ends the import.
    bool message(const std::string& raw, const std::string& label, ImportCounts& counts) {
        ++counts.seen;
        ParsedMail mail;
        std::string why;
        if (!parseMail(raw, mail, why)) {
            counts.unreadable.push_back(label + ": " + why);
            return true;
        }
        if (m_meta.contains(mail.id) || m_pendingIds.count(mail.id) || inEngine(mail.id)) {
            ++counts.present;
            return true;
        }
        QuarnDocument doc;
        auto add = [&](const char16_t* name, const std::string& value, QuarnField::FIELDTYPE type) {
            if (!value.empty()) doc.addField(name, toUtf16(value), type);
        };
        add(u"id", mail.id, QuarnField::FIELD_TEXT);
        add(u"subject", mail.subject, QuarnField::FIELD_TEXT);
        add(u"from", mail.from, QuarnField::FIELD_TEXT);
        add(u"to", mail.to, QuarnField::FIELD_TEXT);
        add(u"date", mail.date, QuarnField::FIELD_TEXT);
        add(u"body", mail.body, mail.bodyIsHtml ? QuarnField::FIELD_HTML : QuarnField::FIELD_TEXT);
        m_docs.push_back(doc);
        m_pending.push_back({mail.id, MessageMeta{mail.date, mail.from, mail.subject}});
        m_pendingIds.insert(mail.id);
        m_pendingBytes += raw.size();
        if (static_cast<int>(m_docs.size()) >= kBatchDocuments || m_pendingBytes >= kBatchBytes)
            return flush(counts);
        return true;
    }

    bool flush(ImportCounts& counts) {
        if (m_docs.empty()) return true;
        int rc = m_index.insert(m_account, u"mail", m_docs);
        if (rc != 0) {
            reportEngineError("the engine refused " + std::to_string(m_docs.size()) + " messages", rc);
            return false;
        }
        // Written only once the engine holds the messages in its task log.
        for (const auto& entry : m_pending) {
            std::string error;
            if (!m_meta.add(entry.first, entry.second, error)) {
                reportError(error, "the messages are imported, but a later import may add them again");
                return false;
            }
        }
        counts.imported += m_docs.size();
        m_docs.clear();
        m_pending.clear();
        m_pendingIds.clear();
        m_pendingBytes = 0;
        return true;
    }

private:
    // For an account imported before: a message may be in the index without being in
    // messages.tsv (the file was lost or cut short).
    bool inEngine(const std::string& id) {
        if (!m_checkEngine) return false;
        QuarnQuery query(QuarnQuerySyntax(QuarnField(u"id", toUtf16(id))));
        query.setTop(1);
        QuarnHits hits;
        return m_index.search(m_account, u"mail", query, hits) == 0 && hits.size() > 0;
    }

    QuarnIndex& m_index;
    std::u16string m_account;
    MetaStore& m_meta;
    bool m_checkEngine;
    std::list<QuarnDocument> m_docs;
    std::vector<std::pair<std::string, MessageMeta>> m_pending;
    std::set<std::string> m_pendingIds;
    size_t m_pendingBytes = 0;
};

// Registers a new account with the engine and, unless another import has just done so,
// remembers it in accounts.tsv.
bool registerAccount(EngineSession& engine, const DataDir& dir, Account& account, bool remember) {
    std::string path = accountPath(dir, account);
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        reportError("cannot create " + path + ": " + ec.message(), "check that DATA is writable");
        return false;
    }
    int rc = engine.index().addAccount(toUtf16(account.name), toUtf16(path));
    if (rc != 0) {
        reportEngineError("cannot register account '" + account.name + "'", rc);
        return false;
    }
    if (!engine.index().waitUntilApplied(kApplyTimeoutMs)) {
        reportError("the engine did not register account '" + account.name + "' in time",
                    "see DATA/quarnixLog.log");
        return false;
    }
    // The engine reports a failed registration only in its log; a search tells.
    QuarnQuery probe(QuarnQuerySyntax(QuarnField(u"id", u"probe")));
    QuarnHits hits;
    rc = engine.index().search(toUtf16(account.name), u"mail", probe, hits);
    if (rc == -212) {
        reportError("the engine could not create the index of account '" + account.name + "' in " + path,
                    "see DATA/quarnixLog.log; check permissions and free space");
        return false;
    }
    std::string error;
    if (remember && !appendAccount(dir, account, error)) {
        reportError(error, "check that DATA is writable");
        return false;
    }
    return true;
}

}  // namespace

int runImport(const std::vector<std::string>& args) {
    if (isHelp(args)) {
        std::fputs(kImportUsage, stdout);
        return kExitOk;
    }
    bool progressWanted = true;
    std::vector<std::string> positional;
    for (const auto& a : args) {
        if (a == "--no-progress") {
            progressWanted = false;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            reportError("import: unknown option '" + a + "'");
            std::fputs(kImportUsage, stderr);
            return kExitUsage;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() < 3) {
        std::fputs(kImportUsage, stderr);
        return kExitUsage;
    }
    DataDir dir = DataDir::at(positional[0]);
    const std::string& name = positional[1];
    std::vector<std::string> sources(positional.begin() + 2, positional.end());
    std::string why;
    if (!validAccountName(name, why)) {
        reportError("import: " + why, "give the account a name of printable characters");
        return kExitUsage;
    }
    if (!requireDataDir(dir)) return kExitFailed;

    SourceScan scan = scanSources(sources);
    if (!scan.errors.empty()) {
        for (const auto& e : scan.errors) reportError("cannot read " + e);
        reportError("nothing was imported", "give existing Maildirs, folders or mbox files");
        return kExitFailed;
    }

    std::vector<Account> accounts;
    std::string error;
    if (!loadAccounts(dir, accounts, error)) {
        reportError(error, "fix or remove DATA/accounts.tsv");
        return kExitFailed;
    }
    const Account* known = findAccount(accounts, name);
    bool wasKnown = known != nullptr;
    Account account = known ? *known : Account{name, "accounts/" + accountDirName(name, accounts)};

    EngineSession engine;
    if (!engine.start(dir, accounts)) return kExitFailed;
    if (!wasKnown) {
        // The engine now holds DATA for this process alone; an import that ran between
        // reading accounts.tsv and here may have registered the account already.
        std::vector<Account> current;
        if (!loadAccounts(dir, current, error)) {
            reportError(error, "fix or remove DATA/accounts.tsv");
            return kExitFailed;
        }
        const Account* registered = findAccount(current, name);
        if (registered) account = *registered;
        if (!registerAccount(engine, dir, account, registered == nullptr)) return kExitFailed;
    }

    MetaStore meta;
    if (!meta.load(metaFile(dir, account), error)) {
        reportError(error);
        return kExitFailed;
    }
    Importer importer(engine.index(), name, meta, wasKnown);
    ImportCounts counts;
    Progress progress(progressWanted && isatty(STDERR_FILENO), scan.totalBytes);
    uint64_t bytesDone = 0;
    bool ok = true;
    for (const auto& file : scan.files) {
        std::string content;
        if (!readWholeFile(file.path, content, error)) {
            ++counts.seen;
            counts.unreadable.push_back(file.path + ": " + error);
        } else if (file.kind == MailFile::MBOX) {
            std::vector<std::string> messages = splitMbox(content);
            for (size_t i = 0; i < messages.size() && ok; ++i) {
                ok = importer.message(messages[i], file.path + " (message " + std::to_string(i + 1) + ")", counts);
                progress.update(counts.seen, bytesDone + content.size() * (i + 1) / messages.size());
            }
        } else {
            ok = importer.message(stripEnvelope(content), file.path, counts);
        }
        if (!ok) break;
        bytesDone += file.size;
        progress.update(counts.seen, bytesDone);
    }
    if (ok) ok = importer.flush(counts);
    if (ok) {
        progress.status("the engine is indexing the last messages...");
        ok = engine.index().waitUntilApplied(kApplyTimeoutMs);
        if (!ok)
            reportError("the engine did not finish indexing within " + std::to_string(kApplyTimeoutMs / 60000) +
                            " minutes",
                        "the messages are safe in DATA/record.dat; the next quarnix command goes on with them");
    }
    progress.finish();
    double seconds = progress.elapsedSeconds();
    engine.stop();

    std::printf("imported %llu of %llu messages into account '%s' in %.1f s (%.0f msg/s); "
                "%llu already present, %zu unreadable\n",
                static_cast<unsigned long long>(counts.imported), static_cast<unsigned long long>(counts.seen),
                name.c_str(), seconds, seconds > 0 ? static_cast<double>(counts.seen) / seconds : 0.0,
                static_cast<unsigned long long>(counts.present), counts.unreadable.size());
    std::fflush(stdout);  // the summary first, then the details
    for (const auto& u : counts.unreadable)
        std::fprintf(stderr, "  unreadable: %s\n", singleLine(sanitizeUtf8(u)).c_str());
    if (!scan.ignored.empty())
        std::fprintf(stderr, "  %zu files that do not look like mail were left alone (first: %s)\n",
                     scan.ignored.size(), singleLine(sanitizeUtf8(scan.ignored.front())).c_str());
    return ok ? kExitOk : kExitFailed;
}

}  // namespace cli
