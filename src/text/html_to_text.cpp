// HTML to plain text over libxml2's HTML push parser, driven through SAX callbacks only:
// no tree is built, no entity, DTD or network resource is loaded, and no diagnostic is
// printed.
#include "text/html_to_text.h"

#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "os/critical_section.h"
#include "os/text_convert.h"
#include "text/libxml2_api.h"

namespace {

constexpr size_t kInitialCapacity = 32768;

// Chunks are bounded only because the parser counts bytes in an int.
constexpr size_t kMaxChunk = size_t(1) << 30;

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The text of one conversion, with whitespace folded across piece boundaries.
class HtmlConverter {
public:
    HtmlConverter() { m_text.reserve(kInitialCapacity); }

    // Appends a piece and returns how many bytes it accepted (n, or 0 when only
    // whitespace that follows whitespace was left).
    size_t append(const char* piece, size_t n) {
        if (m_text.size() + n + 1 > m_text.capacity()) {
            m_text.reserve(std::max(m_text.capacity() * 4, m_text.size() + n + 1));
        }
        size_t skip = 0;
        while (skip < n && isBlank(m_lastByte) && isBlank(static_cast<unsigned char>(piece[skip]))) {
            m_lastByte = static_cast<unsigned char>(piece[skip]);
            ++skip;
        }
        if (skip == n) return 0;
        m_text.append(piece + skip, n - skip);
        m_lastByte = static_cast<unsigned char>(piece[n - 1]);
        return n;
    }

    std::string& text() { return m_text; }

private:
    std::string m_text;
    unsigned char m_lastByte = ' ';
};

// What the parser's callbacks see: the skip state of SCRIPT and STYLE and the run of
// character data since the last markup. The parser hands a run over in pieces of its own
// choosing (about 1000 bytes, and each reference apart), so the pieces are joined here
// and the run is treated as one piece of character data when markup ends it.
struct HtmlTextCollector {
    enum class Boundary { kStartTag, kEndTag, kOther };

    explicit HtmlTextCollector(HtmlConverter& target) : converter(target) {}

    void addData(const char* bytes, size_t count) {
        if (skipStyle || skipScript) return;
        run.append(bytes, count);
    }

    void endRun(Boundary boundary) {
        if (run.empty()) return;
        size_t lineBreak = 0;
        if (run.back() == '\n') lineBreak = run.size() >= 2 && run[run.size() - 2] == '\r' ? 2 : 1;
        else if (run.back() == '\r') lineBreak = 1;
        size_t body = run.size() - lineBreak;
        if (boundary == Boundary::kStartTag && lineBreak > 0) {
            // A line break directly before a start tag is a piece of its own.
            addText(run.data(), body);
            addText(run.data() + body, lineBreak);
        } else if (boundary == Boundary::kEndTag) {
            // ... and one directly before an end tag is dropped.
            addText(run.data(), body);
        } else {
            addText(run.data(), run.size());
        }
        run.clear();
    }

    // Leading whitespace other than line feeds is dropped; a line feed before the first
    // visible byte goes in on its own.
    void addText(const char* bytes, size_t count) {
        size_t i = 0;
        for (; i < count; ++i) {
            unsigned char c = static_cast<unsigned char>(bytes[i]);
            if (c == '\n') {
                total += converter.append(bytes + i, 1);
            } else if (c == 0 || c > 32) {
                total += converter.append(bytes + i, count - i);
                return;
            }
        }
    }

    HtmlConverter& converter;
    std::string run;
    size_t total = 0;
    bool skipStyle = false;
    bool skipScript = false;
    bool failed = false;
    xmlParserCtxtPtr context = nullptr;
};

HtmlTextCollector* collectorOf(void* userData) { return static_cast<HtmlTextCollector*>(userData); }

// No exception may cross the parser's C frames: a failure stops the parser and marks
// the conversion failed.
template <typename Action>
void guarded(void* userData, Action action) {
    HtmlTextCollector* collector = collectorOf(userData);
    if (collector->failed) return;
    try {
        action(*collector);
    } catch (...) {
        collector->failed = true;
        libXml2Api()->stopParser(collector->context);
    }
}

// Element names compare without regard to ASCII case, whatever the locale.
bool isElement(const xmlChar* name, const char* wanted) {
    if (!name) return false;
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; };
    for (; *name && *wanted; ++name, ++wanted) {
        if (lower(*name) != lower(static_cast<unsigned char>(*wanted))) return false;
    }
    return *name == 0 && *wanted == 0;
}

void onStartElement(void* userData, const xmlChar* name, const xmlChar**) {
    guarded(userData, [name](HtmlTextCollector& collector) {
        collector.endRun(HtmlTextCollector::Boundary::kStartTag);
        if (isElement(name, "script")) {
            collector.skipScript = true;
            collector.skipStyle = true;
        } else if (isElement(name, "style")) {
            collector.skipStyle = true;
        }
    });
}

void onEndElement(void* userData, const xmlChar* name) {
    guarded(userData, [name](HtmlTextCollector& collector) {
        collector.endRun(HtmlTextCollector::Boundary::kEndTag);
        collector.skipStyle = false;
        if (isElement(name, "script")) collector.skipScript = false;
    });
}

void onCharacters(void* userData, const xmlChar* bytes, int count) {
    if (count <= 0) return;
    guarded(userData, [bytes, count](HtmlTextCollector& collector) {
        collector.addData(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    });
}

void onOtherMarkup(void* userData) {
    guarded(userData, [](HtmlTextCollector& collector) { collector.endRun(HtmlTextCollector::Boundary::kOther); });
}

void onComment(void* userData, const xmlChar*) { onOtherMarkup(userData); }

void onProcessingInstruction(void* userData, const xmlChar*, const xmlChar*) { onOtherMarkup(userData); }

void onEndDocument(void* userData) { onOtherMarkup(userData); }

// Swallows every diagnostic, also when the host has set a global handler of its own.
void onStructuredError(void*, xmlErrorPtr) {}

htmlSAXHandler makeHandler() {
    htmlSAXHandler handler;
    std::memset(&handler, 0, sizeof(handler));
    handler.startElement = onStartElement;
    handler.endElement = onEndElement;
    handler.characters = onCharacters;
    handler.ignorableWhitespace = onCharacters;
    handler.cdataBlock = onCharacters;
    handler.comment = onComment;
    handler.processingInstruction = onProcessingInstruction;
    handler.endDocument = onEndDocument;
    handler.serror = onStructuredError;
    // Makes the parser use serror; every loader callback (entities, external subset)
    // stays null, so nothing is fetched.
    handler.initialized = XML_SAX2_MAGIC;
    return handler;
}

// The parser reads the rest of a document as ISO-8859-1 from its first malformed UTF-8
// byte on, which garbles all the valid text after it. A round trip through UTF-16 turns
// each malformed byte into U+FFFD first; the conversion ends at a NUL, so the parts
// between NULs are converted one by one and the NULs kept.
std::string repairUtf8(const std::string& html) {
    std::string repaired;
    repaired.reserve(html.size());
    size_t start = 0;
    for (;;) {
        size_t nul = html.find('\0', start);
        repaired += wideToUtf8(utf8ToWide(html.substr(start, nul == std::string::npos ? nul : nul - start)));
        if (nul == std::string::npos) return repaired;
        repaired += '\0';
        start = nul + 1;
    }
}

CriticalSection* conversionLock() {
    static CriticalSection lock;
    return &lock;
}

// Returns false when the parser could not be set up or the conversion failed.
bool convert(const LibXml2Api& xml, const std::string& html, HtmlConverter& converter) {
    static const htmlSAXHandler handler = makeHandler();
    HtmlTextCollector collector(converter);
    htmlSAXHandler sax = handler;
    htmlParserCtxtPtr context = xml.createPushParserCtxt(&sax, &collector, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
    if (!context) return false;
    collector.context = context;
    // IGNORE_ENC: the input is UTF-8 whatever a META element claims.
    xml.ctxtUseOptions(context, HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER |
                                    HTML_PARSE_IGNORE_ENC);
    for (size_t offset = 0; offset < html.size() && !collector.failed; offset += kMaxChunk) {
        size_t size = std::min(kMaxChunk, html.size() - offset);
        xml.parseChunk(context, html.data() + offset, static_cast<int>(size), 0);
    }
    if (!collector.failed) xml.parseChunk(context, nullptr, 0, 1);
    // A parser that stopped on an error of its own reports no end of document; the
    // text read up to there still counts.
    onEndDocument(&collector);
    bool outOfMemory = context->errNo == XML_ERR_NO_MEMORY;
    xml.freeParserCtxt(context);
    return !collector.failed && !outOfMemory;
}

}  // namespace

bool htmlToText(const std::string& html, std::string& text) {
    AutoCriticalSection guard(conversionLock());
    const LibXml2Api* xml = libXml2Api();
    if (!xml) return false;
    try {
        HtmlConverter converter;
        if (!convert(*xml, repairUtf8(html), converter) || converter.text().empty()) return false;
        text = std::move(converter.text());
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool htmlToTextWide(const std::u16string& html, std::u16string& text) {
    try {
        std::string narrow = wideToUtf8(text);
        if (!htmlToText(wideToUtf8(html), narrow)) return false;
        text = utf8ToWide(narrow);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
