// The part of libxml2 that the HTML conversion calls, loaded on its first use: most
// processes that load the engine (a search from the command line, a host that stores
// plain text only) never convert HTML, and libxml2 with the libraries it links (ICU,
// liblzma) costs a quarter of such a process's start.
#ifndef QUARNIX_TEXT_LIBXML2_API_H
#define QUARNIX_TEXT_LIBXML2_API_H

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

struct LibXml2Api {
    decltype(&::xmlInitParser) initParser = nullptr;
    decltype(&::xmlStopParser) stopParser = nullptr;
    decltype(&::htmlCreatePushParserCtxt) createPushParserCtxt = nullptr;
    decltype(&::htmlCtxtUseOptions) ctxtUseOptions = nullptr;
    decltype(&::htmlParseChunk) parseChunk = nullptr;
    decltype(&::htmlFreeParserCtxt) freeParserCtxt = nullptr;
};

// The functions, or null when the library or one of them cannot be found (written to the
// log once). The first call loads the library and initialises its parser; any thread may
// call.
const LibXml2Api* libXml2Api();

#endif
