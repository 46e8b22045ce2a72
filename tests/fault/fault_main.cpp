// Entry point of the fault sweep program; see fault_modes.h.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fault/fault_modes.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 1 ? 2 : 1), argv + argc);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "run") return faultmodes::runWorkload(args);
    if (mode == "check") return faultmodes::checkRestart(args);
    if (mode == "sweep") {
        // The sweep starts this program again, found wherever it was started from.
        char self[4096];
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0) return 2;
        return faultmodes::sweep(std::string(self, static_cast<size_t>(length)), args);
    }
    std::fprintf(stderr, "usage: %s run|check|sweep ...\n", argv[0]);
    return 2;
}
