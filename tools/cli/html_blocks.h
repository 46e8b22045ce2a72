// HTML as lines of text for reading: the engine's conversion joins the text of adjoining
// blocks ("monitoring</p><p>EXTRA" gives "monitoringEXTRA"), so each block boundary is
// marked before the conversion and becomes a line break after it.
#ifndef QUARNIX_TOOLS_CLI_HTML_BLOCKS_H
#define QUARNIX_TOOLS_CLI_HTML_BLOCKS_H

#include <string>

namespace cli {

// The visible text of html (UTF-8) with a line break at every p, div, br, li, tr, h1-h6
// (and the other block elements), at most one empty line in a row.
std::string htmlToLines(const std::string& html);

}  // namespace cli

#endif
