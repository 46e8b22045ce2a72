// One e-mail message, decoded into the fields the mail table stores.
#ifndef QUARNIX_TOOLS_CLI_MAIL_PARSER_H
#define QUARNIX_TOOLS_CLI_MAIL_PARSER_H

#include <string>
#include <vector>

namespace cli {

struct Attachment {
    std::string name;  // "(unnamed)" when the part gives none
    std::string type;  // "application/pdf"
    size_t size = 0;   // decoded bytes
};

struct ParsedMail {
    std::string messageId;  // as the header gives it, without angle brackets; may be empty
    std::string id;         // primary key: the cleaned Message-ID, or a hash of the message
    // All UTF-8: headers decoded (RFC 2047), bodies decoded and converted from their charset.
    std::string subject;
    std::string from;  // "Name <address>, ..."
    std::string to;    // To and Cc
    std::string date;  // "YYYY-MM-DD HH:MM:SS" in UTC, so that text order is time order; may be empty
    std::string body;
    bool bodyIsHtml = false;  // only when the message has no plain-text body
    std::vector<Attachment> attachments;
};

// false, with a reason, when raw holds no mail message at all.
bool parseMail(const std::string& raw, ParsedMail& out, std::string& error);

// A Message-ID as a primary key that passes the engine's word rule, which folds case:
// every byte outside [a-z0-9@_#/,$;?] (upper-case letters too) written as =XX, so two
// IDs that differ in anything, case included, never share a key, and the key gives the
// ID back. Too long an ID falls back to a hash of it; none gives "".
std::string cleanMessageId(const std::string& messageId);
// The key of earlier versions, which folded case first; kept to recognise their messages
// (the ones meta_store.h lists without a file). It may be the key of another message now.
std::string legacyMessageIdKey(const std::string& messageId);
// True when text has the form of a key (a valid key character or =XX throughout).
bool isMessageKey(const std::string& text);
// The Message-ID that a key was made from, or "" for a hash or a text that is no key.
std::string messageIdOfKey(const std::string& key);
// The keys a message may have when a user types its key or its Message-ID (with or
// without <>): the text itself when it is a key, and its key.
std::vector<std::string> keysForTypedId(const std::string& typed);
// "sha256_" and 40 hex digits of the SHA-256 of data.
std::string hashId(const std::string& data);

}  // namespace cli

#endif
