// Recursive critical sections and their scope guard.
#ifndef QUARNIX_OS_CRITICAL_SECTION_H
#define QUARNIX_OS_CRITICAL_SECTION_H

#include <mutex>

class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter() { m_mutex.lock(); }
    bool tryEnter() { return m_mutex.try_lock(); }
    void leave() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// Enters the section for the guard's lifetime. A null section is logged at level 7 and
// protects nothing.
class AutoCriticalSection {
public:
    explicit AutoCriticalSection(CriticalSection* section);
    ~AutoCriticalSection();
    AutoCriticalSection(const AutoCriticalSection&) = delete;
    AutoCriticalSection& operator=(const AutoCriticalSection&) = delete;

private:
    CriticalSection* m_section;
};

#endif
