// Ownership of an open file handle: closed on every way out of the scope that holds it.
#ifndef QUARNIX_OS_FILE_GUARD_H
#define QUARNIX_OS_FILE_GUARD_H

#include <utility>

#include "os/file.h"

namespace NOsAbstract {

class FileGuard {
public:
    explicit FileGuard(FileHandle handle = kNoFileHandle) : m_handle(handle) {}
    ~FileGuard() { close(); }
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;
    FileGuard(FileGuard&& other) noexcept : m_handle(other.release()) {}
    FileGuard& operator=(FileGuard&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    FileHandle get() const { return m_handle; }
    bool isOpen() const { return m_handle != kNoFileHandle; }
    // Closes the handle held so far and keeps handle instead.
    void reset(FileHandle handle = kNoFileHandle) {
        close();
        m_handle = handle;
    }
    // Gives the handle up without closing it.
    FileHandle release() { return std::exchange(m_handle, kNoFileHandle); }
    // False when close reports an error; the handle is gone either way.
    bool close() {
        if (m_handle == kNoFileHandle) return true;
        return OSCloseFile(std::exchange(m_handle, kNoFileHandle));
    }

private:
    FileHandle m_handle;
};

}  // namespace NOsAbstract

#endif
