#include "cli/html_blocks.h"

#include <cctype>
#include <set>

#include "cli/utf.h"
#include "quarnix.h"

namespace cli {

namespace {

// Private-use characters: text, so the conversion keeps them where they stand.
const std::string kLineMark = "\xEE\x80\x80";       // U+E000: a line break
const std::string kParagraphMark = "\xEE\x80\x81";  // U+E001: an empty line

bool isBlockTag(const std::string& name) {
    static const std::set<std::string> blocks = {"p",  "div", "br", "li", "tr", "h1",    "h2",         "h3",
                                                 "h4", "h5",  "h6", "ul", "ol", "table", "blockquote", "pre",
                                                 "hr", "dt",  "dd", "section", "article", "header", "footer"};
    return blocks.count(name) != 0;
}

// Blocks that stand apart by an empty line once they end.
bool isParagraphTag(const std::string& name) {
    static const std::set<std::string> paragraphs = {"p",  "h1", "h2", "h3",    "h4",         "h5",
                                                     "h6", "ul", "ol", "table", "blockquote", "pre"};
    return paragraphs.count(name) != 0;
}

// The lower-case name of the tag that starts at html[at] ('<'), "" when none does.
std::string tagName(const std::string& html, size_t at, bool& closing) {
    size_t i = at + 1;
    closing = i < html.size() && html[i] == '/';
    if (closing) ++i;
    std::string name;
    while (i < html.size() && std::isalnum(static_cast<unsigned char>(html[i])))
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[i++])));
    return name;
}

std::string marked(const std::string& html) {
    std::string out;
    out.reserve(html.size() + html.size() / 8);
    for (size_t i = 0; i < html.size(); ++i) {
        bool closing = false;
        std::string name = html[i] == '<' ? tagName(html, i, closing) : std::string();
        if (isBlockTag(name)) out += closing && isParagraphTag(name) ? kParagraphMark : kLineMark;
        out += html[i];
    }
    return out;
}

// The length of the mark or line end at text[i], 0 when there is none; paragraph tells which.
size_t breakAt(const std::string& text, size_t i, bool& paragraph) {
    paragraph = text.compare(i, kParagraphMark.size(), kParagraphMark) == 0;
    if (paragraph) return kParagraphMark.size();
    if (text.compare(i, kLineMark.size(), kLineMark) == 0) return kLineMark.size();
    return text[i] == '\n' ? 1 : 0;
}

// Each run of marks, line ends and blanks becomes one line break, or an empty line when it
// holds the end of a paragraph or two line ends.
std::string lines(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool paragraph = false;
        if (breakAt(text, i, paragraph) == 0) {
            out += text[i++];
            continue;
        }
        bool empty = false;
        size_t lineEnds = 0;
        for (size_t n; i < text.size();) {
            if ((n = breakAt(text, i, paragraph)) > 0) {
                empty = empty || paragraph || (text[i] == '\n' && ++lineEnds > 1);
                i += n;
            } else if (text[i] == ' ' || text[i] == '\t') {
                ++i;
            } else {
                break;
            }
        }
        while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
        if (!out.empty()) out += empty ? "\n\n" : "\n";
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out + "\n";
}

}  // namespace

std::string htmlToLines(const std::string& html) {
    std::u16string text;
    QuarnIndex::convertHtmlToTxt(toUtf16(marked(html)), text);
    return lines(toUtf8(text));
}

}  // namespace cli
