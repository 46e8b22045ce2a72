/*
 * Grants or refuses the lock at once by changing a state and a reader count together under a short
 * critical section. The first reader moves the state from kFree to kRead and the last one moves it
 * back, while a writer gets in only from kFree. The hold classes turn refusals into waiting: their
 * constructors repeat the try and their destructors release.
 */
#include "os/map_lock.h"

#include <chrono>
#include <thread>

#include "os/log.h"

namespace {
constexpr auto kRetryPause = std::chrono::milliseconds(500);
}  // namespace

bool AccountMapLock::getMapRead() {
    AutoCriticalSection guard(&m_section);
    if (m_state == kWrite) return false;
    ++m_readerCount;
    m_state = kRead;
    return true;
}

void AccountMapLock::releaseMapRead() {
    AutoCriticalSection guard(&m_section);
    // A release without a matching get must not drive the count below zero, or the
    // next reader would never free the lock again.
    if (m_readerCount > 0) --m_readerCount;
    // The state test keeps a stray read release from freeing a writer's lock, whose reader count
    // is 0 as well.
    if (m_state == kRead && m_readerCount == 0) m_state = kFree;
}

bool AccountMapLock::getMapWrite() {
    AutoCriticalSection guard(&m_section);
    // Readers are refused too, so a thread that asks for a MapWriteHold inside its own MapReadHold
    // would retry forever.
    bool ok = m_state == kFree;
    if (ok) m_state = kWrite;
    FT_LOG(kLogTrace, "get map write, ret:%d", ok ? 1 : 0);
    return ok;
}

void AccountMapLock::releaseMapWrite() {
    AutoCriticalSection guard(&m_section);
    FT_LOG(kLogTrace, "release map write");
    if (m_state == kWrite) m_state = kFree;
}

AccountMapLock::State AccountMapLock::state() {
    AutoCriticalSection guard(&m_section);
    return m_state;
}

int AccountMapLock::readerCount() {
    AutoCriticalSection guard(&m_section);
    return m_readerCount;
}

MapReadHold::MapReadHold(AccountMapLock& lock, const char* prefix) : m_lock(lock) {
    while (!m_lock.getMapRead()) {
        if (prefix) FT_LOG(kLogProgress, "%s getMapRead failed, retry...", prefix);
        std::this_thread::sleep_for(kRetryPause);
    }
}

MapReadHold::~MapReadHold() { m_lock.releaseMapRead(); }

MapWriteHold::MapWriteHold(AccountMapLock& lock, const char* prefix) : m_lock(lock) {
    while (!m_lock.getMapWrite()) {
        if (prefix) FT_LOG(kLogProgress, "%s getMapWrite failed, retry...", prefix);
        std::this_thread::sleep_for(kRetryPause);
    }
}

MapWriteHold::~MapWriteHold() { m_lock.releaseMapWrite(); }
