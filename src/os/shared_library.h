// Shared libraries opened at run time: a dependency that only a few calls need is loaded
// by the first of them, so that a process that never makes them (a search from the
// command line) does not pay for loading and relocating it, and all it links, at start.
#ifndef QUARNIX_OS_SHARED_LIBRARY_H
#define QUARNIX_OS_SHARED_LIBRARY_H

#include <string>

namespace NOsAbstract {

// Opens the library of this file name as the dynamic linker searches it (a name without
// a slash: the standard directories) and keeps it open for the life of the process; a
// library that the process has loaded already is shared. Null when it cannot be opened,
// with the linker's reason in error.
void* OSOpenSharedLibrary(const char* fileName, std::string& error);

// The address of a symbol of an opened library, or null when it has none.
void* OSFindSymbol(void* library, const char* name);

}  // namespace NOsAbstract

#endif
