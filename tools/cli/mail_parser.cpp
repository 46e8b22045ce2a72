/*
 * Turns a raw message into a ParsedMail and gives it a primary key. parseMail leaves the decoding
 * to mailDecoder, then derives the key from the Message-ID, or from a hash of the raw text when
 * there is none. The other functions convert between Message-IDs and keys: both key makers trim
 * and then escape, and the way back relies on isMessageKey having accepted the text.
 */
#include "cli/mail_parser.h"

#include "cli/mail_decoder.h"

namespace cli {

namespace {

// The engine refuses terms over 245 bytes, and one such term fails a whole batch.
constexpr size_t kMaxIdBytes = 160;

}  // namespace

std::string hashId(const std::string& data) {
    std::string hex;
    mailDecoder().sha256Hex(data, hex);
    return "sha256_" + hex.substr(0, 40);
}

namespace {

bool keyChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string("@_#/,$;?").find(static_cast<char>(c)) != std::string::npos;
}

std::string trimmedId(const std::string& messageId) {
    size_t begin = 0;
    size_t end = messageId.size();
    while (begin < end && (messageId[begin] == ' ' || messageId[begin] == '\t' || messageId[begin] == '<')) ++begin;
    while (end > begin && (messageId[end - 1] == ' ' || messageId[end - 1] == '\t' || messageId[end - 1] == '>'))
        --end;
    return messageId.substr(begin, end - begin);
}

std::string escapeKey(const std::string& id, bool foldCase) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : id) {
        if (foldCase && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if (keyChar(c)) {
            out += static_cast<char>(c);
        } else {
            out += '=';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (out.size() > kMaxIdBytes) return hashId(id);
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string cleanMessageId(const std::string& messageId) {
    std::string id = trimmedId(messageId);
    return id.empty() ? id : escapeKey(id, false);
}

std::string legacyMessageIdKey(const std::string& messageId) {
    std::string id = trimmedId(messageId);
    return id.empty() ? id : escapeKey(id, true);
}

bool isMessageKey(const std::string& text) {
    if (text.empty()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Both digits must lie inside the text: "a=2" is refused.
        if (c == '=' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            i += 2;
        } else if (!keyChar(c)) {
            return false;
        }
    }
    return true;
}

std::string messageIdOfKey(const std::string& key) {
    // The loop below reads two digits after each '=' without a bounds check, so isMessageKey must
    // pass first.
    if (key.compare(0, 7, "sha256_") == 0 || !isMessageKey(key)) return std::string();
    std::string out;
    for (size_t i = 0; i < key.size(); ++i) {
        if (key[i] == '=') {
            out += static_cast<char>(hexValue(key[i + 1]) * 16 + hexValue(key[i + 2]));
            i += 2;
        } else {
            out += key[i];
        }
    }
    return out;
}

std::vector<std::string> keysForTypedId(const std::string& typed) {
    std::vector<std::string> keys;
    auto add = [&](const std::string& key) {
        if (key.empty()) return;
        for (const auto& k : keys)
            if (k == key) return;
        keys.push_back(key);
    };
    // A typed "=41@x" may be a key or a Message-ID, so it yields "=41@x" and "=3d41@x"; for "a@b"
    // both are the same and add keeps one.
    if (isMessageKey(typed)) add(typed);
    add(cleanMessageId(typed));
    return keys;
}

bool parseMail(const std::string& raw, ParsedMail& out, std::string& error) {
    if (!mailDecoder().decode(raw, out, error)) return false;
    out.id = cleanMessageId(out.messageId);
    if (out.id.empty()) out.id = hashId(raw);
    return true;
}

}  // namespace cli
