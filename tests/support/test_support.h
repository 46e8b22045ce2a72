// Helpers shared by the tests: private temporary directories and polling with a deadline.
#ifndef QUARNIX_TESTS_SUPPORT_TEST_SUPPORT_H
#define QUARNIX_TESTS_SUPPORT_TEST_SUPPORT_H

#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

// A fresh directory below $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::u16string widePath() const;
    // path() + "/" + name
    std::string file(const std::string& name) const;
    std::u16string wideFile(const std::string& name) const;

private:
    std::string m_path;
};

// A volume that fills up for real: a tmpfs of this many KiB mounted on a fresh directory,
// unmounted on destruction. Mounting needs root; without it mounted() is false and the
// test skips.
class SizeLimitedVolume {
public:
    explicit SizeLimitedVolume(int kib);
    ~SizeLimitedVolume();
    SizeLimitedVolume(const SizeLimitedVolume&) = delete;
    SizeLimitedVolume& operator=(const SizeLimitedVolume&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& path() const { return m_path; }

private:
    TempDir m_dir;
    std::string m_path;
    bool m_mounted = false;
};

// Polls pred every few milliseconds until it holds or the timeout passes; returns
// whether it held. Never a fixed sleep: the test goes on as soon as the state is there.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

std::string readFile(const std::string& path);
bool pathExists(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// UTF-8 <-> UTF-16 as the engine converts (both stop at a NUL).
std::u16string u16(const std::string& utf8);
std::string u8(const std::u16string& utf16);

}  // namespace testsupport

#endif
