#include "cli/html_blocks.h"

#include <cctype>
#include <set>

#include "cli/utf.h"
#include "quarnix.h"

namespace cli {

namespace {

// U+E000, a private-use character: text, so the conversion keeps it where it stands.
const std::string kMark = "\xEE\x80\x80";

bool isBlockTag(const std::string& name) {
    static const std::set<std::string> blocks = {"p",  "div", "br", "li", "tr", "h1",    "h2",         "h3",
                                                 "h4", "h5",  "h6", "ul", "ol", "table", "blockquote", "pre",
                                                 "hr", "dt",  "dd", "section", "article", "header", "footer"};
    return blocks.count(name) != 0;
}

// The lower-case name of the tag that starts at html[at] ('<'), "" when none does.
std::string tagName(const std::string& html, size_t at) {
    size_t i = at + 1;
    if (i < html.size() && html[i] == '/') ++i;
    std::string name;
    while (i < html.size() && std::isalnum(static_cast<unsigned char>(html[i])))
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[i++])));
    return name;
}

std::string marked(const std::string& html) {
    std::string out;
    out.reserve(html.size() + html.size() / 8);
    for (size_t i = 0; i < html.size(); ++i) {
        if (html[i] == '<' && isBlockTag(tagName(html, i))) out += kMark;
        out += html[i];
    }
    return out;
}

// Marks become line breaks; blanks around them go, and no more than one empty line stays.
std::string lines(const std::string& text) {
    std::string out;
    size_t newlines = 2;  // no empty lines at the start
    for (size_t i = 0; i < text.size();) {
        bool mark = text.compare(i, kMark.size(), kMark) == 0;
        char c = text[i];
        if (mark || c == '\n') {
            while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
            if (newlines < 2) out += '\n';
            ++newlines;
            i += mark ? kMark.size() : 1;
            continue;
        }
        if ((c == ' ' || c == '\t') && newlines > 0) {
            ++i;
            continue;
        }
        out += c;
        newlines = 0;
        ++i;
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
