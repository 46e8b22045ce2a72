/*
 * Ties a recursive mutex to a scope: the constructor enters, the destructor leaves, and a null
 * section skips both.
 */
#include "os/critical_section.h"

#include "os/log.h"

AutoCriticalSection::AutoCriticalSection(CriticalSection* section) : m_section(section) {
    if (m_section) {
        m_section->enter();
    } else {
        FT_LOG(kLogWarning, "AutoCriticalSection::AutoCriticalSection critical section is null");
    }
}

AutoCriticalSection::~AutoCriticalSection() {
    if (m_section) m_section->leave();
}
