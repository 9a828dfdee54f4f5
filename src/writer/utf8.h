// UTF-8 for the writer: the byte-wise check of one sequence (RFC 3629), the tables the vector
// scans check sixteen bytes at a time with, and the writing of one character.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pieces.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json {
inline namespace FPA_WRITER_TARGET {

// UTF-8 (RFC 3629, Unicode table 3-7): for each lead byte the sequence's length (0: never a
// lead) and the range of its second byte, which rules out overlongs, surrogates and code
// points above U+10FFFF. Later bytes are 0x80..0xBF.
struct LeadByte {
    uint8_t length, secondLow, secondHigh;
};

constexpr std::array<LeadByte, 256> kLeadBytes = [] {
    std::array<LeadByte, 256> t{};
    for (int c = 0; c < 0x80; ++c) t[c] = {1, 0, 0};
    for (int c = 0xC2; c <= 0xDF; ++c) t[c] = {2, 0x80, 0xBF};
    for (int c = 0xE0; c <= 0xEF; ++c) t[c] = {3, 0x80, 0xBF};
    t[0xE0].secondLow = 0xA0;   // no overlongs
    t[0xED].secondHigh = 0x9F;  // no surrogates
    for (int c = 0xF0; c <= 0xF4; ++c) t[c] = {4, 0x80, 0xBF};
    t[0xF0].secondLow = 0x90;   // no overlongs
    t[0xF4].secondHigh = 0x8F;  // nothing above U+10FFFF
    return t;
}();

inline bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// At a byte of 0x80 or above: the length of the well-formed sequence starting there (2 to 4),
// or 0 with `bad` set to the length of its maximal ill-formed subpart (1 to 3).
inline size_t utf8Sequence(const unsigned char* p, const unsigned char* end, size_t& bad) {
    const LeadByte lead = kLeadBytes[p[0]];
    const size_t avail = static_cast<size_t>(end - p);
    bad = 1;
    if (lead.length == 0 || avail < 2 || p[1] < lead.secondLow || p[1] > lead.secondHigh) return 0;
    if (lead.length == 2) return 2;
    bad = 2;
    if (avail < 3 || !isContinuation(p[2])) return 0;
    if (lead.length == 3) return 3;
    bad = 3;
    if (avail < 4 || !isContinuation(p[3])) return 0;
    return 4;
}

// The vector scans check UTF-8 sixteen bytes at a time, as Keiser and Lemire do ("Validating
// UTF-8 In Less Than One Instruction Per Byte", 2021): three table lookups classify each byte
// with the one before it by their nibbles, and the bytes two and three after a three- or
// four-byte lead must be continuations. Each entry's bits are the errors that the nibble allows.
namespace utf8 {
constexpr uint8_t kTooShort = 1 << 0;  // a lead not followed by a continuation
constexpr uint8_t kTooLong = 1 << 1;   // a continuation after ASCII
constexpr uint8_t kOverlong3 = 1 << 2;
constexpr uint8_t kTooLarge = 1 << 3;  // above U+10FFFF, or a lead above F4
constexpr uint8_t kSurrogate = 1 << 4;
constexpr uint8_t kOverlong2 = 1 << 5;
constexpr uint8_t kTooLarge1000 = 1 << 6;  // shares its bit: the two never meet
constexpr uint8_t kOverlong4 = 1 << 6;
constexpr uint8_t kTwoConts = 1 << 7;  // a continuation after a two-byte sequence's second
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// clang-format off
alignas(16) constexpr uint8_t kByte1High[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,
    kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,
};
constexpr uint8_t kFrom4 = kCarry | kTooLarge | kTooLarge1000;
alignas(16) constexpr uint8_t kByte1Low[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
    kCarry | kTooLarge, kFrom4, kFrom4, kFrom4, kFrom4, kFrom4, kFrom4, kFrom4, kFrom4,
    kFrom4 | kSurrogate, kFrom4, kFrom4,
};
constexpr uint8_t kAnyContinuation = kTooLong | kOverlong2 | kTwoConts;
alignas(16) constexpr uint8_t kByte2High[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kAnyContinuation | kOverlong3 | kTooLarge1000 | kOverlong4,
    kAnyContinuation | kOverlong3 | kTooLarge,
    kAnyContinuation | kSurrogate | kTooLarge, kAnyContinuation | kSurrogate | kTooLarge,
    kTooShort, kTooShort, kTooShort, kTooShort,
};
// A string's last three bytes must not lead a sequence that ends past it.
alignas(16) constexpr uint8_t kLastAtMost[16] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xDF, 0xBF,
};
// clang-format on
}  // namespace utf8

// Writes the character at p: escaped, copied when well-formed, or U+FFFD for the maximal
// ill-formed subpart there; returns where the next begins.
inline const char* putCharacter(Out& s, const char* p, const char* end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
        if (kEscape[c] == 0) {
            s.put(*p);
        } else {
            putEscape(s, c);
        }
        return p + 1;
    }
    size_t bad;
    const size_t length = utf8Sequence(reinterpret_cast<const unsigned char*>(p),
                                       reinterpret_cast<const unsigned char*>(end), bad);
    if (length == 0) {
        s.put(kReplacement);
        return p + bad;
    }
    s.copy(p, length);
    return p + length;
}

// How many bytes before q (after `run`, well-formed UTF-8 so far) begin a character unfinished
// at q: 0 to 3. One, two or three bytes back, a lead from C0, E0 or F0 on is such a beginning.
inline size_t unfinished(const char* q, const char* run) {
    for (size_t back = 1; back <= 3 && back <= static_cast<size_t>(q - run); ++back) {
        if (static_cast<unsigned char>(*(q - back)) >= 0x100 - (0x80u >> back)) return back;
    }
    return 0;
}

}  // namespace FPA_WRITER_TARGET
}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json
