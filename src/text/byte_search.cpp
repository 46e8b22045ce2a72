/*
 * Finds the first occurrence of a byte string by testing sixteen start positions at once for the
 * needle's first and last bytes, comparing the bytes between only where both match.
 */
#include "text/byte_search.h"

#include <cstdint>
#include <cstring>

namespace {

// The compiler's portable vectors: one SIMD register where the machine has them.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));
constexpr size_t kLanes = 16;

Bytes16 splat(unsigned char byte) {
    Bytes16 lanes;
    for (size_t i = 0; i < kLanes; ++i) lanes[i] = byte;
    return lanes;
}

// The copy allows any alignment, but 16 bytes must be readable.
Bytes16 load(const char* at) {
    Bytes16 lanes;
    std::memcpy(&lanes, at, kLanes);
    return lanes;
}

}  // namespace

const char* findBytes(const char* haystack, size_t haystackSize, const char* needle, size_t needleSize) {
    if (needleSize == 0) return haystack;
    if (haystackSize < needleSize) return nullptr;
    if (needleSize == 1) return static_cast<const char*>(std::memchr(haystack, needle[0], haystackSize));
    const unsigned char first = static_cast<unsigned char>(needle[0]);
    const unsigned char last = static_cast<unsigned char>(needle[needleSize - 1]);
    // At least 1 here; 20 bytes and a 5-byte needle give 16 starts, exactly one block.
    const size_t starts = haystackSize - needleSize + 1;
    const Bytes16 firsts = splat(first);
    const Bytes16 lasts = splat(last);
    size_t at = 0;
    // Sixteen remaining starts keep the second load in bounds: it ends at most at haystackSize.
    for (; at + kLanes <= starts; at += kLanes) {
        const auto both = (load(haystack + at) == firsts) & (load(haystack + at + needleSize - 1) == lasts);
        uint64_t halves[2];
        std::memcpy(halves, &both, sizeof(halves));
        if ((halves[0] | halves[1]) == 0) continue;
        for (size_t lane = 0; lane < kLanes; ++lane) {
            // Ascending lanes make the earliest match win; a 2-byte needle has zero bytes left to
            // compare.
            if (both[lane] && std::memcmp(haystack + at + lane + 1, needle + 1, needleSize - 2) == 0) {
                return haystack + at + lane;
            }
        }
    }
    // Fewer than 16 starts remain, so a block's second load would overrun the haystack.
    for (; at < starts; ++at) {
        if (static_cast<unsigned char>(haystack[at]) == first &&
            static_cast<unsigned char>(haystack[at + needleSize - 1]) == last &&
            std::memcmp(haystack + at + 1, needle + 1, needleSize - 2) == 0) {
            return haystack + at;
        }
    }
    return nullptr;
}
