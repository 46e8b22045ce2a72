/*
 * Opens libxml2 at run time and fills a table of function pointers from it. The first call to
 * libXml2Api runs load, which opens the library, resolves each symbol and only then initialises
 * the parser; later calls return the stored result, null included.
 */
#include "text/libxml2_api.h"

#include <string>

#include "os/log.h"
#include "os/shared_library.h"

namespace {

// The file name of the library that the headers belong to, as the build found it.
#ifndef QUARNIX_LIBXML2_SONAME
#error "QUARNIX_LIBXML2_SONAME names the libxml2 library to load"
#endif

// Function is deduced from the field passed in, so nothing checks that name matches it: a wrong
// pairing compiles and calls through the wrong signature.
template <typename Function>
bool find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(NOsAbstract::OSFindSymbol(library, name));
    return function != nullptr;
}

const LibXml2Api* load() {
    static LibXml2Api api;
    std::string error;
    void* library = NOsAbstract::OSOpenSharedLibrary(QUARNIX_LIBXML2_SONAME, error);
    if (!library) {
        FT_LOG(kLogError, "HTML conversion unavailable: cannot load %s: %s", QUARNIX_LIBXML2_SONAME, error.c_str());
        return nullptr;
    }
    const bool complete = find(library, "xmlInitParser", api.initParser) &&
                          find(library, "xmlStopParser", api.stopParser) &&
                          find(library, "htmlCreatePushParserCtxt", api.createPushParserCtxt) &&
                          find(library, "htmlCtxtUseOptions", api.ctxtUseOptions) &&
                          find(library, "htmlParseChunk", api.parseChunk) &&
                          find(library, "htmlFreeParserCtxt", api.freeParserCtxt);
    if (!complete) {
        FT_LOG(kLogError, "HTML conversion unavailable: %s lacks a parser function", QUARNIX_LIBXML2_SONAME);
        return nullptr;
    }
    api.initParser();
    return &api;
}

}  // namespace

const LibXml2Api* libXml2Api() {
    // The static initialiser runs once even when threads race here, and a failed load is not
    // retried.
    static const LibXml2Api* const api = load();
    return api;
}
