// What every fuzz target provides and shares. A target is built twice: against libFuzzer
// when the compiler has it, and against replay_main.cpp, which feeds it the files of its
// seed corpus so that every build runs the seeds as a test.
#ifndef QUARNIX_TESTS_FUZZ_FUZZ_TARGET_H
#define QUARNIX_TESTS_FUZZ_FUZZ_TARGET_H

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// A private directory for this process, removed at exit; the engine log goes there, at the
// error level only, and the disk throttle is off.
const std::string& scratchDir();

void writeBytes(const std::string& path, const uint8_t* data, size_t size);

// Stops the process with a message when a checked property does not hold, so that both
// libFuzzer and the replay driver count the input as a crash.
void require(bool holds, const char* what);

}  // namespace fuzz

#endif
