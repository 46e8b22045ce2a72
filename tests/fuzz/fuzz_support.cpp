/*
 * Gives the fuzz targets a scratch directory, a way to write input bytes to a file and a property
 * check. The first scratchDir() call creates the directory, opens the log in it and registers its
 * removal for normal exit. A failed require() aborts, which skips that handler, so the directory
 * stays behind.
 */
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_target.h"
#include "os/file.h"
#include "os/log.h"
#include "support/test_support.h"

namespace fuzz {

namespace {

std::string g_dir;

void removeScratch() {
    // The log lies inside g_dir, so it is closed before the directory is removed.
    LogClose();
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
}

}  // namespace

const std::string& scratchDir() {
    if (g_dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarnix-fuzz-XXXXXX";
        require(::mkdtemp(&pattern[0]) != nullptr, "no scratch directory");
        g_dir = pattern;
        std::atexit(removeScratch);
        const std::u16string log = testsupport::u16(g_dir + "/fuzz.log");
        LogInit(kLogError, false, &log);
    }
    return g_dir;
}

void writeBytes(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    require(out.good(), "cannot write the input file");
}

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}

}  // namespace fuzz
