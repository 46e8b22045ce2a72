/*
 * Gives tests private directories, small file helpers, polling and UTF conversions. TempDir
 * creates its directory in the constructor and deletes the tree in the destructor.
 * SizeLimitedVolume builds on it by mounting a tmpfs inside such a directory. The file helpers
 * report no errors: readFile returns an empty string for a file it can't open, and writeFile drops
 * a failed write.
 */
#include "support/test_support.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "os/text_convert.h"

namespace testsupport {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quarnix-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp replaces the six X characters in place, so it needs a writable, NUL-terminated copy
    // of the pattern.
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    m_path = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

// m_path is built from m_dir, which must therefore stay declared before it.
SizeLimitedVolume::SizeLimitedVolume(int kib) : m_path(m_dir.file("volume")) {
    std::filesystem::create_directories(m_path);
    const std::string options = "size=" + std::to_string(kib) + "k";
    m_mounted = ::geteuid() == 0 && ::mount("tmpfs", m_path.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SizeLimitedVolume::~SizeLimitedVolume() {
    // This body runs before m_dir is destroyed, so the mount is detached before TempDir deletes
    // the tree.
    if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
}

std::u16string TempDir::widePath() const { return u16(m_path); }
std::string TempDir::file(const std::string& name) const { return m_path + "/" + name; }
std::u16string TempDir::wideFile(const std::string& name) const { return u16(file(name)); }

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        // One last check catches a state reached during the final sleep.
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool pathExists(const std::string& path) {
    std::error_code ignored;
    // symlink_status doesn't follow links, so a dangling symlink counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// The engine's own conversions: test data means what it means to the engine. Tests of the
// conversions themselves spell their expectations out as literals.
std::u16string u16(const std::string& utf8) { return utf8ToWide(utf8); }

std::string u8(const std::u16string& utf16) { return wideToUtf8(utf16); }

}  // namespace testsupport
