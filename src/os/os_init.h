// Start and stop of the platform layer, process-wide and per thread. Both are counted so
// that several engines in one process can start and stop independently: the first
// OSInitialize starts the layer and the last OSDestroy stops it; likewise the first
// OSAttach on a thread creates its pool and the last OSDetach on it destroys its pools.
#ifndef QUARNIX_OS_OS_INIT_H
#define QUARNIX_OS_OS_INIT_H

namespace NOsAbstract {

bool OSInitialize();
// Always true; an OSDestroy without a matching OSInitialize does nothing.
bool OSDestroy();
bool OSAttach();
bool OSDetach();

// Number of OSInitialize calls not yet matched by OSDestroy.
int OSInitializeCount();

}  // namespace NOsAbstract

#endif
