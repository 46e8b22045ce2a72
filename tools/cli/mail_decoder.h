// The mail decoder module: the GMime half of reading a message, in a shared module that
// the program loads on first use, so that the commands that decode no mail (search, count,
// stats, ...) start without GMime and GLib, a third of their time.
#ifndef QUARNIX_TOOLS_CLI_MAIL_DECODER_H
#define QUARNIX_TOOLS_CLI_MAIL_DECODER_H

#include <string>

#include "cli/mail_parser.h"

#define QUARNIX_MAIL_DECODER_EXPORT __attribute__((visibility("default")))

namespace cli {

// The module's entry points, found by name. The module is built with the program, by the
// same compiler and library, so C++ types may cross.
extern "C" {
// Fills every field of out but id (parseMail makes it); false, with a reason, when raw holds
// no mail message.
using DecodeMailFunction = bool (*)(const std::string& raw, ParsedMail& out, std::string& error);
// The SHA-256 of data in lower-case hex.
using Sha256HexFunction = void (*)(const std::string& data, std::string& hex);
}

class MailDecoder {
public:
    bool decode(const std::string& raw, ParsedMail& out, std::string& error) const { return m_decode(raw, out, error); }
    void sha256Hex(const std::string& data, std::string& hex) const { m_sha256Hex(data, hex); }

private:
    friend const MailDecoder& mailDecoder();
    DecodeMailFunction m_decode = nullptr;
    Sha256HexFunction m_sha256Hex = nullptr;
};

// Loads the module on first call (from QUARNIX_MAIL_DECODER_DIR beside the program, then
// the build tree's place); a program without it cannot read mail: it says so and exits.
const MailDecoder& mailDecoder();

}  // namespace cli

#endif
