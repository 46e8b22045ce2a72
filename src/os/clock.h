// The cached wall clock for log timestamps. While the clock timer runs it refreshes the
// cache every 100 ms and OSGetTimeMs only reads it; without the timer every call reads
// the time itself, so timestamps never freeze.
#ifndef QUARNIX_OS_CLOCK_H
#define QUARNIX_OS_CLOCK_H

#include <cstdint>

namespace NOsAbstract {

// Milliseconds since 1970-01-01 00:00 UTC.
uint64_t OSGetTimeMs();

// The current time, read from the system (no cache).
uint64_t OSReadTimeMs();

// Starts and stops the clock timer (called by OSInitialize and the last OSDestroy).
// OSClockStart returns false when the timer could not be started.
bool OSClockStart();
void OSClockStop();
bool OSClockRunning();

}  // namespace NOsAbstract

#endif
