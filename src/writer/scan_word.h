// The portable scan: eight bytes at a time with word arithmetic, for targets without a vector
// kernel and for x86 CPUs without SSSE3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pieces.h"
#include "utf8.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json {
inline namespace FPA_WRITER_TARGET {
namespace scan_word {

// A byte is special when it needs an escape (below 0x20, '"', '\\') or starts or continues a
// multi-byte sequence (0x80 and above), which must be checked.
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Bit 7 of each byte of the result is set where the byte of w is 0x00 (exact per byte: the
// sums never carry into the next byte).
constexpr uint64_t zeroBytes(uint64_t w) { return ~(((w & kLow7) + kLow7) | w) & kHighs; }
// Flags (bit 7 of each byte) for bytes below 0x20.
constexpr uint64_t controlBytes(uint64_t w) { return ~(((w & kLow7) + kOnes * 0x60) | w) & kHighs; }
constexpr uint64_t specialBytes(uint64_t w) {
    return controlBytes(w) | zeroBytes(w ^ (kOnes * '"')) | zeroBytes(w ^ (kOnes * '\\')) |
           (w & kHighs);
}

constexpr bool isSpecial(unsigned c) { return c >= 0x80 || kEscape[c] != 0; }

// The word test agrees with the byte classes for every byte in every position.
constexpr bool wordTestMatchesBytes() {
    for (uint64_t c = 0; c < 256; ++c) {
        for (int shift = 0; shift < 64; shift += 8) {
            const uint64_t w = ((kOnes * 'a') & ~(uint64_t{0xFF} << shift)) | (c << shift);
            const uint64_t own = uint64_t{0x80} << shift;
            if (((specialBytes(w) & own) != 0) != isSpecial(static_cast<unsigned>(c))) return false;
            if ((specialBytes(w) & ~own) != 0) return false;
        }
    }
    return true;
}
static_assert(wordTestMatchesBytes());

// Every non-ASCII byte is left to the byte-wise check.
struct Scan {
    static constexpr size_t kBlock = 8;
    // Words are stored only with a word of input left: only an escape's entry reaches past.
    static constexpr size_t kStorePast = kEscapeStorePast;
    // Whether two words of text hold a special byte.
    static bool anySpecial(uint64_t a, uint64_t b) {
        return (specialBytes(a) | specialBytes(b)) != 0;
    }
};

// Eight bytes at a time: stored whole, then the writing goes on from the first special byte.
// Bounded, it stops before a word once the output has passed `stop` (between characters: each
// special byte is written with its character) and sets `stopped`.
template <bool kBounded = false>
inline const char* putWords(Out& s, const char* p, const char* end, const char* stop = nullptr,
                            bool* stopped = nullptr) {
    while (static_cast<size_t>(end - p) >= Scan::kBlock) {
        if constexpr (kBounded) {
            if (s.p > stop) {
                *stopped = true;
                return p;
            }
        }
        const uint64_t special = specialBytes(load<uint64_t>(p));
        std::memcpy(s.p, p, Scan::kBlock);
        if (special == 0) {
            s.p += Scan::kBlock;
            p += Scan::kBlock;
            continue;
        }
        const size_t plain = static_cast<size_t>(__builtin_ctzll(special)) >> 3;
        s.p += plain;
        p = putCharacter(s, p + plain, end);
    }
    return p;
}

}  // namespace scan_word
}  // namespace FPA_WRITER_TARGET
}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json
