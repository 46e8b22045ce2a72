#include "os/shared_library.h"

#include <dlfcn.h>

namespace NOsAbstract {

void* OSOpenSharedLibrary(const char* fileName, std::string& error) {
    // Bound at once: a missing symbol shows here, not as a crash in the middle of a call.
    void* library = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = dlerror();
        error = reason ? reason : "unknown error";
    }
    return library;
}

void* OSFindSymbol(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

}  // namespace NOsAbstract
