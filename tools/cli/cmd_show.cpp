/*
 * Prints one stored message, looked up by its id or Message-ID. The typed id is turned into keys
 * and searched for in the import records of each account; the record that matches names the file,
 * and for an mbox the position in it. The message is then read from that file, not from the index,
 * so the engine is not started. Since the file may have changed after the import, the parsed
 * message is checked against the id before it is printed as text or JSON.
 */
#include <cstdio>

#include "cli/cmd_common.h"
#include "cli/commands.h"
#include "cli/errors.h"
#include "cli/html_blocks.h"
#include "cli/mail_parser.h"
#include "cli/mail_source.h"
#include "cli/output.h"
#include "cli/utf.h"

namespace cli {

const char* const kShowUsage =
    "usage: quarnix show [options] ID\n"
    "\n"
    "Shows the message with the id that search prints (or with that Message-ID, with or\n"
    "without <>): its headers, its text (HTML as lines of text) and its attachments (name,\n"
    "type, size), or with --raw its bytes as the file holds them.\n"
    "\n"
    "  --data DIR       the data directory\n"
    "  --account NAME   look in one account only\n"
    "  --raw            the message as it is stored in its file\n"
    "  --output text|json\n"
    "                   as text (default) or as one JSON object with the headers, the text\n"
    "                   (\"body\") and the attachments\n";

namespace {

// Filled by findMessage. The id is the key that matched, which can differ from what was typed. The
// location means something only when hasLocation is true, as a message can be known without a
// record of its file.
struct Found {
    Account account;
    std::string id;
    MessageLocation location;
    bool hasLocation = false;
};

// The first account whose messages hold one of the keys.
bool findMessage(const DataDir& dir, const std::vector<Account>& accounts, const std::string& typed, Found& found) {
    // One typed id can stand for several keys; they are tried in the order given, with the legacy
    // key last.
    std::vector<std::string> keys = keysForTypedId(typed);
    std::string legacy = legacyMessageIdKey(typed);
    for (const auto& account : accounts) {
        MetaStore meta;
        std::string error;
        if (!meta.load(metaFile(dir, account), error)) {
            reportError(error);
            // An account whose records cannot be read is reported and passed over, so the message
            // can still be found in a later one.
            continue;
        }
        std::vector<std::string> candidates = keys;
        // The legacy key is a candidate only in accounts that recorded it earlier, so it is
        // decided anew for each account.
        if (meta.recordedEarlier(legacy)) candidates.push_back(legacy);
        for (const auto& key : candidates) {
            if (!meta.contains(key)) continue;
            found.account = account;
            found.id = key;
            // The location is copied because meta, which owns it, is gone once this loop is left.
            // A key without a location still counts as found, and runShow explains that case to
            // the user.
            if (const MessageLocation* l = meta.location(key)) {
                found.location = *l;
                found.hasLocation = true;
            }
            return true;
        }
    }
    return false;
}

// Gets the bytes of one message out of its file. Part 0 means that the file is the message; parts
// from 1 up number the messages of an mbox.
bool readMessage(const MessageLocation& l, std::string& raw) {
    std::string content, error;
    if (!readWholeFile(l.path, content, error)) {
        reportError("cannot read " + l.path + ": " + error,
                    "the file was moved or deleted; 'quarnix new' brings the index up to date");
        return false;
    }
    if (l.part == 0) {
        raw = content;
        return true;
    }
    // The mbox is split again at each call, so the position refers to the file as it is now. If
    // messages were removed, part 3 of a file that now holds 2 is refused here instead of indexing
    // past the end.
    std::vector<std::string> messages = splitMbox(content);
    if (l.part > static_cast<int>(messages.size())) {
        reportError(l.path + " holds fewer than " + std::to_string(l.part) + " messages now",
                    "'quarnix new' brings the index up to date");
        return false;
    }
    // Parts count from 1 and the vector from 0: part 1 is messages[0].
    raw = messages[static_cast<size_t>(l.part - 1)];
    return true;
}

// A body that is not empty gets a final newline if it lacks one, so the attachments or the shell
// prompt start on a new line. An empty body stays empty. The JSON form uses the same text.
std::string shownBody(const ParsedMail& mail) {
    std::string body = mail.bodyIsHtml ? htmlToLines(mail.body) : mail.body;
    return !body.empty() && body.back() != '\n' ? body + "\n" : body;
}

std::string fileLabel(const MessageLocation& l) {
    return l.part > 0 ? l.path + " (message " + std::to_string(l.part) + ")" : l.path;
}

// Headers without a value are left out. Header values and attachment names come from the message
// and go through singleLine, so that each keeps to its own line of the layout.
void printMessage(const ParsedMail& mail, const MessageLocation& l) {
    auto header = [](const char* name, const std::string& value) {
        if (!value.empty()) std::printf("%-12s%s\n", name, singleLine(value).c_str());
    };
    header("From:", mail.from);
    header("To:", mail.to);
    header("Date:", mail.date.empty() ? "" : mail.date + " UTC");
    header("Subject:", mail.subject);
    header("Message-ID:", mail.messageId.empty() ? "" : "<" + mail.messageId + ">");
    header("File:", fileLabel(l));
    // The blank line between headers and text is printed even when the body is empty.
    std::printf("\n%s", shownBody(mail).c_str());
    if (mail.attachments.empty()) return;
    std::printf("\nAttachments:\n");
    for (const auto& a : mail.attachments)
        std::printf("  %s  %s  %s\n", singleLine(a.name).c_str(), singleLine(a.type).c_str(),
                    formatBytes(a.size).c_str());
}

// Unlike the text form, this keeps empty headers as empty strings, so a reader finds the same keys
// for each message. Only "part" is optional: it appears for a message inside an mbox.
void printMessageJson(const ParsedMail& mail, const Found& found) {
    std::string out = "{\"account\":" + jsonString(found.account.name) + ",\"id\":" + jsonString(found.id);
    auto field = [&out](const char* name, const std::string& value) {
        out += std::string(",\"") + name + "\":" + jsonString(value);
    };
    field("message_id", mail.messageId);
    field("date", mail.date);
    field("from", mail.from);
    field("to", mail.to);
    field("subject", mail.subject);
    field("path", found.location.path);
    if (found.location.part > 0) out += ",\"part\":" + std::to_string(found.location.part);
    field("body", shownBody(mail));
    out += ",\"attachments\":[";
    for (size_t i = 0; i < mail.attachments.size(); ++i) {
        const Attachment& a = mail.attachments[i];
        out += std::string(i ? "," : "") + "{\"name\":" + jsonString(a.name) + ",\"type\":" + jsonString(a.type) +
               ",\"size\":" + std::to_string(a.size) + "}";
    }
    std::printf("%s]}\n", out.c_str());
}

}  // namespace

int runShow(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    int exit = kExitOk;
    if (!parseCommand("show", kShowUsage, args, {{"raw", false}, {"account", true}, {"output", true}}, parsed, exit))
        return exit;
    std::string output = parsed.value("output", "text");
    // Checked before the data directory is opened, so a mistyped option is reported as a usage
    // error whatever state the data is in.
    if (output != "text" && output != "json") return usageError("show", "--output takes text or json");
    // Exactly one id is taken; none or several lead to the usage text and the usage status.
    if (parsed.positional.size() != 1) {
        std::fputs(kShowUsage, stderr);
        return kExitUsage;
    }
    const std::string& typed = parsed.positional[0];
    DataDir dir;
    std::vector<Account> all, accounts;
    if (!openDataDir(parsed, dir, all) || !selectAccounts(dir, all, parsed.value("account"), accounts))
        return kExitFailed;
    Found found;
    if (!findMessage(dir, accounts, typed, found)) {
        reportError("no message '" + typed + "' in " + (accounts.size() == 1 ? "account '" + accounts[0].name + "'"
                                                                              : std::string("any account")),
                    "give an id as 'quarnix search' prints it, or a Message-ID");
        return kExitFailed;
    }
    // Tested before readMessage, which would otherwise be given an empty path.
    if (!found.hasLocation) {
        reportError("message '" + found.id + "' was imported without a record of its file",
                    "import its source again ('quarnix import " + found.account.name +
                        " SOURCE'); nothing is added twice");
        return kExitFailed;
    }
    std::string raw;
    if (!readMessage(found.location, raw)) return kExitFailed;
    if (parsed.has("raw")) {
        // Written by length because a message may contain NUL bytes, at which printf would stop.
        // This happens before any parsing, so --output plays no part with --raw.
        std::fwrite(raw.data(), 1, raw.size(), stdout);
        return kExitOk;
    }
    ParsedMail mail;
    std::string why;
    // Another message may now sit at the recorded place, for example after an mbox was rewritten.
    // Either kind of id may match, because findMessage can have found the message by its legacy
    // key; comparing mail.id alone would refuse those. A message that cannot be parsed gets the
    // same answer.
    if (!parseMail(stripEnvelope(raw), mail, why) ||
        (mail.id != found.id && legacyMessageIdKey(mail.messageId) != found.id)) {
        reportError(found.location.path + " no longer holds message '" + found.id + "'",
                    "'quarnix new' brings the index up to date");
        return kExitFailed;
    }
    if (output == "json")
        printMessageJson(mail, found);
    else
        printMessage(mail, found.location);
    return kExitOk;
}

}  // namespace cli
