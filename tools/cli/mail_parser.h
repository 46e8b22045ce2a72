// One e-mail message, decoded into the fields the mail table stores.
#ifndef QUARNIX_TOOLS_CLI_MAIL_PARSER_H
#define QUARNIX_TOOLS_CLI_MAIL_PARSER_H

#include <string>
#include <vector>

namespace cli {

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
    std::vector<std::string> attachments;  // file names
};

// false, with a reason, when raw holds no mail message at all.
bool parseMail(const std::string& raw, ParsedMail& out, std::string& error);

// A Message-ID as a primary key that passes the engine's word rule: lower-cased (the index
// folds case anyway), every byte outside [a-z0-9@_#/,$;?] written as =XX, so two different
// IDs never share a key. Too long an ID, or none, falls back to a hash.
std::string cleanMessageId(const std::string& messageId);
// "sha256_" and 40 hex digits of the SHA-256 of data.
std::string hashId(const std::string& data);

}  // namespace cli

#endif
