// The part of the command line that reads mail with GMime, a module of its own: the
// program loads it (and GMime with GLib) only for a command that decodes a message, so
// that a search or a count starts without them.
#include "cli/mail_decoder.h"

#include <gmime/gmime.h>

#include <memory>

#include "cli/utf.h"

namespace cli {

namespace {

// Drops one reference, so a GPtr may hold only an object whose reference the caller owns. Objects
// that GMime merely lends, such as the parts of a message, must stay plain pointers.
struct GObjectUnref {
    void operator()(void* object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Strings allocated by GLib must go back through g_free, not delete, which unique_ptr would use by
// default.
struct GFree {
    void operator()(char* text) const { g_free(text); }
};
using GString8 = std::unique_ptr<char, GFree>;

// The first call initialises GMime, which must happen before any other use of it, so decode calls
// this ahead of its parsing. The options are shared by all later calls and live until the process
// ends.
GMimeParserOptions* parserOptions() {
    static GMimeParserOptions* options = [] {
        g_mime_init();
        GMimeParserOptions* o = g_mime_parser_options_new();
        // Raw 8-bit header text is far more often UTF-8 or Windows Latin than anything else.
        static const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
        // The order matters: UTF-8 rejects most text in other charsets, while windows-1252 accepts
        // nearly any byte. A lone byte E9 before a plain letter fails as UTF-8 and is then read as
        // é.
        g_mime_parser_options_set_fallback_charsets(o, fallback);
        return o;
    }();
    return options;
}

std::string addresses(InternetAddressList* list) {
    if (!list || internet_address_list_length(list) == 0) return std::string();
    // FALSE asks for readable names instead of the encoded form used in headers. The list belongs
    // to the message; only the new string is freed here.
    GString8 text(internet_address_list_to_string(list, nullptr, FALSE));
    return text ? sanitizeUtf8(text.get()) : std::string();
}

// The decoded bytes of a part, for a charset that the converter does not know.
std::string rawContent(GMimePart* part) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (!wrapper) return std::string();
    GPtr<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(wrapper, stream.get());
    // The byte array belongs to the stream, so its content is copied into the result before the
    // stream is released.
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::string partText(GMimeTextPart* part) {
    GString8 text(g_mime_text_part_get_text(part));
    // A null result means GMime could not produce the text; the bytes are then taken as they are
    // and made valid UTF-8.
    if (text) return sanitizeUtf8(text.get());
    return sanitizeUtf8(rawContent(GMIME_PART(part)));
}

// Plain and HTML texts are kept apart, each in message order, so that decode can choose one kind
// for the whole body.
struct Texts {
    std::vector<std::string> plain;
    std::vector<std::string> html;
    std::vector<Attachment> attachments;
};

void appendText(std::vector<std::string>& to, std::string text) {
    // Blank text is dropped because a kept entry counts as a rendering: an empty plain part would
    // otherwise win over a filled HTML part. The test uses the single-line form, but the text is
    // stored with its line breaks.
    if (!singleLine(text).empty()) to.push_back(std::move(text));
}

void collect(GMimeObject* object, Texts& texts);

void collectPart(GMimePart* part, Texts& texts) {
    GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(part));
    const char* filename = g_mime_part_get_filename(part);
    bool text = GMIME_IS_TEXT_PART(part);
    // A file name alone makes an attachment only of a part that is not text: an inline image named
    // logo.png is listed, while a named inline text part is read as body text.
    if (g_mime_part_is_attachment(part) || (filename && !text)) {
        GString8 mime(g_mime_content_type_get_mime_type(type));
        texts.attachments.push_back(Attachment{filename ? sanitizeUtf8(filename) : "(unnamed)",
                                               mime ? sanitizeUtf8(mime.get()) : "application/octet-stream",
                                               rawContent(part).size()});
        return;
    }
    // What remains here is neither text nor named nor marked as an attachment, and adds nothing.
    if (!text) return;
    if (g_mime_content_type_is_type(type, "text", "html"))
        appendText(texts.html, partText(GMIME_TEXT_PART(part)));
    else
        appendText(texts.plain, partText(GMIME_TEXT_PART(part)));
}

void collect(GMimeObject* object, Texts& texts) {
    if (!object) return;
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        // A forwarded message adds its text and attachments to those of the outer one; its own
        // headers are not read.
        if (inner) collect(g_mime_message_get_mime_part(inner), texts);
        return;
    }
    // This must come before the multipart test, because an encrypted multipart is also a multipart
    // and its parts would be walked as ordinary content.
    if (GMIME_IS_MULTIPART_ENCRYPTED(object)) return;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        int count = g_mime_multipart_get_count(multipart);
        GMimeContentType* type = g_mime_object_get_content_type(object);
        if (g_mime_content_type_is_type(type, "multipart", "alternative")) {
            // One rendering of the same content: plain text when there is one.
            Texts best;
            bool havePlain = false;
            bool haveAny = false;
            for (int i = 0; i < count; ++i) {
                Texts one;
                collect(g_mime_multipart_get_part(multipart, i), one);
                bool plain = !one.plain.empty();
                bool any = plain || !one.html.empty();
                // The first rendering with any text is taken, and the first with plain text
                // replaces it. For HTML then plain, HTML is taken at i = 0 and replaced at i = 1;
                // for plain then HTML, the second changes nothing, as both flags are already set.
                if ((plain && !havePlain) || (any && !haveAny)) {
                    best = std::move(one);
                    havePlain = havePlain || plain;
                }
                haveAny = haveAny || any;
            }
            for (auto& t : best.plain) texts.plain.push_back(std::move(t));
            for (auto& t : best.html) texts.html.push_back(std::move(t));
            for (auto& t : best.attachments) texts.attachments.push_back(std::move(t));
            return;
        }
        for (int i = 0; i < count; ++i) collect(g_mime_multipart_get_part(multipart, i), texts);
        return;
    }
    if (GMIME_IS_PART(object)) collectPart(GMIME_PART(object), texts);
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += "\n\n";
        out += p;
    }
    return out;
}

std::string formatDate(GDateTime* date) {
    if (!date) return std::string();
    // Converting to UTC gives times from different zones one scale, so the strings sort by time:
    // 10:00 at +0200 is written as 08:00:00. The converted date is a new reference and is released
    // below.
    GDateTime* utc = g_date_time_to_utc(date);
    if (!utc) return std::string();
    GString8 text(g_date_time_format(utc, "%Y-%m-%d %H:%M:%S"));
    g_date_time_unref(utc);
    return text ? std::string(text.get()) : std::string();
}

bool decode(const std::string& raw, ParsedMail& out, std::string& error) {
    out = ParsedMail();
    GMimeParserOptions* options = parserOptions();
    if (raw.empty()) {
        error = "the file is empty";
        return false;
    }
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    // The input is read as one message; the importer has split an mbox and stripped the envelope
    // before this.
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options));
    if (!message) {
        error = "no mail message found";
        return false;
    }
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message.get()));
    if (!headers || g_mime_header_list_get_count(headers) == 0) {
        error = "no mail headers found";
        return false;
    }
    bool mailHeader = false;
    // The parser can also build a message from text that merely looks like headers, so at least
    // one of these well-known names is required.
    for (const char* name : {"From", "Subject", "Date", "Message-ID", "To", "Received"})
        if (g_mime_header_list_contains(headers, name)) mailHeader = true;
    if (!mailHeader) {
        error = "none of From, To, Subject, Date, Message-ID or Received is present";
        return false;
    }

    const char* id = g_mime_message_get_message_id(message.get());
    out.messageId = id ? sanitizeUtf8(id) : std::string();

    const char* subject = g_mime_message_get_subject(message.get());
    out.subject = subject ? singleLine(sanitizeUtf8(subject)) : std::string();
    out.from = singleLine(addresses(g_mime_message_get_from(message.get())));
    std::string to = addresses(g_mime_message_get_to(message.get()));
    std::string cc = addresses(g_mime_message_get_cc(message.get()));
    // The comma is added only when both lists have entries, so Ann in To and Bob in Cc give "Ann,
    // Bob", and either one alone stands without a comma.
    out.to = singleLine(to.empty() || cc.empty() ? to + cc : to + ", " + cc);
    out.date = formatDate(g_mime_message_get_date(message.get()));

    Texts texts;
    collect(g_mime_message_get_mime_part(message.get()), texts);
    // HTML is used only when no plain text was found anywhere in the message, and the two are
    // never mixed. bodyIsHtml later selects the field type in Importer::document.
    if (!texts.plain.empty()) {
        out.body = join(texts.plain);
    } else if (!texts.html.empty()) {
        out.body = join(texts.html);
        out.bodyIsHtml = true;
    }
    out.attachments = std::move(texts.attachments);
    return true;
}

}  // namespace

}  // namespace cli

extern "C" {

// C linkage keeps the name unmangled; the loader looks it up as a string, so a rename must be made
// in both places.
QUARNIX_MAIL_DECODER_EXPORT bool quarnix_decode_mail(const std::string& raw, cli::ParsedMail& out, std::string& error) {
    return cli::decode(raw, out, error);
}

QUARNIX_MAIL_DECODER_EXPORT void quarnix_sha256_hex(const std::string& data, std::string& hex) {
    // GLib returns the digest as 64 hex digits; a null result becomes an empty string.
    cli::GString8 text(g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(data.data()),
                                                   data.size()));
    hex = text ? std::string(text.get()) : std::string();
}

}  // extern "C"
