/*
 * Finds the mail decoder module relative to the running program, loads it once and hands out its
 * two functions. mailDecoder tries the installed place, then the build tree, and collects the
 * reason for each failure; when none works it prints them all and ends the process, so callers
 * never receive a decoder with null functions.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/mail_decoder.h"

namespace cli {

namespace {

// The directory of the running program.
std::string programDir() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    // readlink does not end the path with a zero byte, so the length it returned is used.
    std::string exe(path, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

}  // namespace

const MailDecoder& mailDecoder() {
    static const MailDecoder decoder = [] {
        MailDecoder loaded;
        std::string errors;
        // Installed, the module lies at a fixed place relative to the program; in the
        // build tree, in the library directory beside the programs'.
        std::vector<std::string> places = {QUARNIX_MAIL_DECODER_DIR};
        if (places.front() != QUARNIX_MAIL_DECODER_BUILD_DIR) places.emplace_back(QUARNIX_MAIL_DECODER_BUILD_DIR);
        for (const std::string& relative : places) {
            const std::string path = programDir() + "/" + relative + "/" + QUARNIX_MAIL_DECODER_FILE;
            // RTLD_NOW reports unresolved symbols here, where the next place can be tried, instead
            // of at a later call. The module is never unloaded, because the returned pointers lead
            // into it.
            void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!module) {
                errors += std::string("\n  ") + ::dlerror();
                continue;
            }
            loaded.m_decode = reinterpret_cast<DecodeMailFunction>(::dlsym(module, "quarnix_decode_mail"));
            loaded.m_sha256Hex = reinterpret_cast<Sha256HexFunction>(::dlsym(module, "quarnix_sha256_hex"));
            if (loaded.m_decode && loaded.m_sha256Hex) return loaded;
            errors += "\n  " + path + ": not the mail decoder of this program";
        }
        std::fprintf(stderr, "quarnix: cannot load the mail decoder module, which reading mail needs:%s\n",
                     errors.c_str());
        std::exit(1);
    }();
    return decoder;
}

}  // namespace cli
