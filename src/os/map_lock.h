// The reader/writer try-lock of the account map. Readers share it, a writer needs it
// free; no operation waits, and a failed attempt changes nothing. Writers get no
// preference: while readers overlap, a writer keeps failing. Callers that must get the
// lock use MapReadHold or MapWriteHold, which retry every 500 ms.
#ifndef QUARNIX_OS_MAP_LOCK_H
#define QUARNIX_OS_MAP_LOCK_H

#include "os/critical_section.h"

class AccountMapLock {
public:
    enum State { kFree = 0, kRead = 1, kWrite = 2 };

    AccountMapLock() = default;
    AccountMapLock(const AccountMapLock&) = delete;
    AccountMapLock& operator=(const AccountMapLock&) = delete;

    bool getMapRead();
    void releaseMapRead();
    bool getMapWrite();
    void releaseMapWrite();

    State state();
    int readerCount();

private:
    CriticalSection m_section;
    State m_state = kFree;  // guarded by m_section
    int m_readerCount = 0;  // guarded by m_section
};

// Holds the lock for reading for the guard's lifetime. Each failed attempt logs
// "<prefix> getMapRead failed, retry..." at level 5 (nothing for a null prefix) and
// sleeps 500 ms before the next one.
class MapReadHold {
public:
    MapReadHold(AccountMapLock& lock, const char* prefix);
    ~MapReadHold();
    MapReadHold(const MapReadHold&) = delete;
    MapReadHold& operator=(const MapReadHold&) = delete;

private:
    AccountMapLock& m_lock;
};

// The same for writing, with "<prefix> getMapWrite failed, retry...".
class MapWriteHold {
public:
    MapWriteHold(AccountMapLock& lock, const char* prefix);
    ~MapWriteHold();
    MapWriteHold(const MapWriteHold&) = delete;
    MapWriteHold& operator=(const MapWriteHold&) = delete;

private:
    AccountMapLock& m_lock;
};

#endif
