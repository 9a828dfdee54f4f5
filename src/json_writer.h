// The JSON writer's pieces, for json_text.cpp and the tests: the fixed pieces of the report
// text, the string escaper with its UTF-8 check, decimal digits and the cheap bound of a text.
// Every piece is written at Out's position, which has room for the piece at its bound.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "FingerprintAnalysis.h"

#if defined(__SSSE3__)
#include <tmmintrin.h>
#elif defined(__ARM_NEON)
#include "neon.h"
#endif

// The inline namespace of the scan target this file is built for: a file built for another
// target (json_text_ssse3.cpp) names its own, so that the linker cannot merge one target's inline
// code into the other's.
#ifndef FPA_WRITER_TARGET
#define FPA_WRITER_TARGET native
#endif

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json {
inline namespace FPA_WRITER_TARGET {

// Text is scanned as little-endian words and vectors; the byte order of both targets.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the scans read text little-endian");

// ----- Fixed pieces --------------------------------------------------------------------------

struct Literal {
    const char* text;
    size_t size;
};

template <size_t N>
constexpr Literal literal(const char (&text)[N]) {
    return {text, N - 1};
}

// {"event":"<name>","data":{"<key>":{"value":<value>,"ts":<ts>},...}}
inline constexpr Literal kOpen = literal("{\"event\":\"");
inline constexpr Literal kData = literal("\",\"data\":{");
inline constexpr Literal kComma = literal(",");
inline constexpr Literal kQuote = literal("\"");
inline constexpr Literal kValue = literal("\":{\"value\":");
inline constexpr Literal kTs = literal(",\"ts\":");
inline constexpr Literal kPointEnd = literal("}");
inline constexpr Literal kClose = literal("}}");

// U+FFFD, written for each maximal subpart of an ill-formed UTF-8 sequence.
inline constexpr Literal kReplacement = literal("\xEF\xBF\xBD");

constexpr size_t kMaxDecimal = sizeof("-9223372036854775808") - 1;  // int64_t
constexpr size_t kMaxIntDecimal = sizeof("-2147483648") - 1;        // int
// The most one input byte of a string becomes: "\u00XX", or U+FFFD for a lone bad byte.
constexpr size_t kMaxPerByte = sizeof("\\u00XX") - 1;
static_assert(kReplacement.size <= kMaxPerByte);

// ----- The sink ------------------------------------------------------------------------------

// Writes at `p`, which has room for the piece at its bound. Block stores may write past the
// current end, but never past the room that the rest of the piece needs: every input byte of a
// string becomes at least one output byte, and an escaped byte has the room of its longest.
struct Out {
    char* p;

    void put(Literal l) {
        std::memcpy(p, l.text, l.size);
        p += l.size;
    }
    void put(char c) { *p++ = c; }
    void copy(const char* from, size_t n) {
        std::memcpy(p, from, n);
        p += n;
    }
    // n bytes (one to two words) given as their first and their last word.
    template <typename Word>
    void overlapping(uint64_t first, uint64_t last, size_t n) {
        const Word head = static_cast<Word>(first), tail = static_cast<Word>(last);
        std::memcpy(p, &head, sizeof head);
        std::memcpy(p + n - sizeof tail, &tail, sizeof tail);
        p += n;
    }
};

// ----- Byte classes --------------------------------------------------------------------------

// Escape for each byte below 0x80: 0 = copy as is, 'u' = \u00XX, otherwise the letter after
// the backslash. Every byte below 0x20 is escaped so that a conforming parser accepts the text.
// clang-format off
constexpr char kEscape[128] = {
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 't', 'n', 'u', 'f', 'r', 'u', 'u',  // 0x00
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u',  // 0x10
    0,   0,   '"', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0x20
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0x30
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0x40
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '\\', 0,  0,   0,    // 0x50
};
// clang-format on

constexpr char kHexDigits[] = "0123456789ABCDEF";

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

// ----- Scanning for bytes that are not copied as they are ------------------------------------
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

// A word of text (Word: uint64_t or uint32_t), widened.
template <typename Word>
inline uint64_t load(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Eight bytes at a time with word arithmetic, the portable scan: every non-ASCII byte is left
// to the byte-wise check.
struct WordScan {
    static constexpr size_t kBlock = 8;
    // Whether two words of text hold a special byte.
    static bool anySpecial(uint64_t a, uint64_t b) {
        return (specialBytes(a) | specialBytes(b)) != 0;
    }
};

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
// For each low nibble, the byte to escape that has it above 0x20 ('"' and '\\'), else 0x01.
alignas(16) constexpr uint8_t kQuoted[16] = {
    1, 1, '"', 1, 1, 1, 1, 1, 1, 1, 1, 1, '\\', 1, 1, 1,
};
// Indices that move a block's lanes down (from lane k on), the lanes past its end cleared.
alignas(16) constexpr uint8_t kSlide[32] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
};
// clang-format on
}  // namespace utf8

#if defined(__SSSE3__)
// Sixteen bytes at a time with SSSE3 (its byte shuffle is the table lookup), which every x86-64
// Android device has.
struct VectorScan {
    using V = __m128i;
    static constexpr size_t kBlock = 16;
    static constexpr bool kPairMask = true;  // two blocks' flags fit one unsigned
    static V load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static V table(const uint8_t* t) { return _mm_load_si128(reinterpret_cast<const V*>(t)); }
    static V zero() { return _mm_setzero_si128(); }
    // Whether any lane of v is above its lane of limit.
    static bool anyAbove(V v, V limit) {
        return mask(_mm_cmpeq_epi8(_mm_subs_epu8(v, limit), zero())) != 0xFFFF;
    }
    static void store(char* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
    // Lane i of the result is lane k + i of v, or 0 past its end.
    static V down(V v, size_t k) {
        return _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const V*>(utf8::kSlide + k)));
    }
    static unsigned mask(V m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }
    static bool anyHigh(V v) { return mask(v) != 0; }
    // Flags (bits 0 to 15) of the bytes to escape in an ASCII block. '"' and '\\' are found by
    // one lookup of the byte's low nibble (a byte of 0x80 and above looks up 0, and every other
    // entry is a byte below 0x20, flagged anyway); the signed compare flags the bytes below 0x20
    // and, outside ASCII blocks, those of 0x80 and above.
    static unsigned escapes(V v) {
        const V quoted = _mm_cmpeq_epi8(_mm_shuffle_epi8(table(utf8::kQuoted), v), v);
        return mask(_mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), quoted));
    }
    // The bytes to escape in any block (lanes of all ones).
    static V anyEscapes(V v) {
        return _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v),
                            _mm_cmpeq_epi8(_mm_shuffle_epi8(table(utf8::kQuoted), v), v));
    }
    // The bytes where UTF-8 goes wrong (lanes not 0), given the block before.
    static V errors(V v, V prev) {
        const V nibble = _mm_set1_epi8(0x0F);
        const V prev1 = _mm_alignr_epi8(v, prev, 15);
        const V high1 = _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble);
        const V high2 = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
        const V special = _mm_and_si128(
                _mm_and_si128(
                        _mm_shuffle_epi8(table(utf8::kByte1High), high1),
                        _mm_shuffle_epi8(table(utf8::kByte1Low), _mm_and_si128(prev1, nibble))),
                _mm_shuffle_epi8(table(utf8::kByte2High), high2));
        const V third = _mm_subs_epu8(_mm_alignr_epi8(v, prev, 14), _mm_set1_epi8(0xE0 - 0x80));
        const V fourth = _mm_subs_epu8(_mm_alignr_epi8(v, prev, 13), _mm_set1_epi8(0xF0 - 0x80));
        const V must = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(char(0x80)));
        return _mm_xor_si128(must, special);
    }
    // Whether any lane is not 0, and the mask of those lanes.
    static bool any(V v) { return mask(_mm_cmpeq_epi8(v, zero())) != 0xFFFF; }
    static unsigned nonzero(V v) { return ~mask(_mm_cmpeq_epi8(v, zero())) & 0xFFFF; }
    static V either(V a, V b) { return _mm_or_si128(a, b); }
    static size_t first(unsigned flags) { return static_cast<size_t>(__builtin_ctzll(flags)); }
    static unsigned lanesBelow(size_t n) { return (1u << n) - 1; }
    static unsigned onePerLane(unsigned flags) { return flags; }
    // Whether two words of text hold a special byte: the signed compare flags 0x80 and above.
    static bool anySpecial(uint64_t a, uint64_t b) {
        return escapes(_mm_set_epi64x(static_cast<long long>(b), static_cast<long long>(a))) != 0;
    }
};
#elif defined(__ARM_NEON)
// Sixteen bytes at a time with NEON, the AArch64 baseline and the 32-bit Arm devices' too; a
// mask holds four bits per byte.
struct VectorScan {
    using V = uint8x16_t;
    static constexpr size_t kBlock = 16;
    static constexpr bool kPairMask = false;  // four bits a lane
    static V load(const char* p) { return vld1q_u8(reinterpret_cast<const uint8_t*>(p)); }
    static V table(const uint8_t* t) { return vld1q_u8(t); }
    static V zero() { return vdupq_n_u8(0); }
    static bool anyAbove(V v, V limit) { return neon::any(vqsubq_u8(v, limit)); }
    static void store(char* p, V v) { vst1q_u8(reinterpret_cast<uint8_t*>(p), v); }
    static V down(V v, size_t k) { return neon::lookup(v, vld1q_u8(utf8::kSlide + k)); }
    static uint64_t mask(V m) {
        return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(m), 4)), 0);
    }
    static bool anyHigh(V v) { return neon::anyHigh(v); }
    static V anyEscapes(V v) {
        return vorrq_u8(vcltq_u8(v, vdupq_n_u8(0x20)),
                        vorrq_u8(vceqq_u8(v, vdupq_n_u8('"')), vceqq_u8(v, vdupq_n_u8('\\'))));
    }
    static uint64_t escapes(V v) { return mask(anyEscapes(v)); }
    static V errors(V v, V prev) {
        const V prev1 = vextq_u8(prev, v, 15);
        const V special = vandq_u8(
                vandq_u8(neon::lookup(table(utf8::kByte1High), vshrq_n_u8(prev1, 4)),
                         neon::lookup(table(utf8::kByte1Low), vandq_u8(prev1, vdupq_n_u8(0x0F)))),
                neon::lookup(table(utf8::kByte2High), vshrq_n_u8(v, 4)));
        const V third = vqsubq_u8(vextq_u8(prev, v, 14), vdupq_n_u8(0xE0 - 0x80));
        const V fourth = vqsubq_u8(vextq_u8(prev, v, 13), vdupq_n_u8(0xF0 - 0x80));
        const V must = vandq_u8(vorrq_u8(third, fourth), vdupq_n_u8(0x80));
        return veorq_u8(must, special);
    }
    static bool any(V v) { return neon::any(v); }
    static uint64_t nonzero(V v) { return mask(vtstq_u8(v, v)); }
    static V either(V a, V b) { return vorrq_u8(a, b); }
    static size_t first(uint64_t flags) { return static_cast<size_t>(__builtin_ctzll(flags)) >> 2; }
    // One bit of a lane's four kept, so that clearing the lowest bit clears the lane.
    static uint64_t onePerLane(uint64_t flags) { return flags & 0x1111111111111111ULL; }
    static uint64_t lanesBelow(size_t n) {
        return n == kBlock ? ~uint64_t{0} : (uint64_t{1} << (4 * n)) - 1;
    }
    // Whether two words of text hold a special byte: below 0x20 or from 0x80 on is one compare.
    static bool anySpecial(uint64_t a, uint64_t b) {
        const V v = vcombine_u8(vcreate_u8(a), vcreate_u8(b));
        const V outside = vcgeq_u8(vsubq_u8(v, vdupq_n_u8(0x20)), vdupq_n_u8(0x60));
        return neon::any(vorrq_u8(
                outside, vorrq_u8(vceqq_u8(v, vdupq_n_u8('"')), vceqq_u8(v, vdupq_n_u8('\\')))));
    }
};
#else
using VectorScan = WordScan;
#endif

// ----- Strings -------------------------------------------------------------------------------

// Each escape as its six bytes at most, "\\n" or "\\u00XX", and its length: written without a
// branch on its kind (the kinds of escapes in a text follow no pattern a branch could learn).
struct alignas(8) EscapeText {
    char text[kMaxPerByte + 1];
    uint8_t length;  // the last of the eight bytes
};
static_assert(sizeof(EscapeText) == 8);

constexpr std::array<EscapeText, 0x60> kEscapeTexts = [] {
    std::array<EscapeText, 0x60> t{};
    for (size_t c = 0; c < t.size(); ++c) {
        if (kEscape[c] == 0) continue;
        t[c] = {{'\\', kEscape[c], '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]},
                static_cast<uint8_t>(kEscape[c] == 'u' ? 6 : 2)};
    }
    return t;
}();

// All eight bytes of the entry are stored as one word: the six that the bound keeps for the
// escaped byte and two that whatever follows a string has (a string never ends a text).
inline void putEscape(Out& s, unsigned char c) {
    uint64_t entry;
    std::memcpy(&entry, &kEscapeTexts[c], sizeof entry);
    std::memcpy(s.p, &entry, sizeof entry);
    s.p += entry >> 56;
}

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

// Writes [p, end) a block at a time, each stored whole: escapes are written in turn with the
// rest of their block stored again after each; ill-formed UTF-8 sends the writing back to the
// character that holds it, written by itself, the check going on after it with no context. The
// last bytes are the string's last block moved down. Returns where a byte-wise rest begins.
template <typename Scan>
__attribute__((always_inline)) inline const char* putBlocks(Out& s, const char* p,
                                                            const char* end) {
    using V = typename Scan::V;
    using Mask = decltype(Scan::mask(Scan::zero()));
    const char* const begin = p;
    const char* run = p;  // the bytes from here on were copied as they are, checked in context
    V prev = Scan::zero();
    // A stored block of n bytes at p with flags set; returns where the writing goes on. With
    // escapes only, each is written in turn and the rest of the block stored again after it.
    const auto mend = [&](V v, size_t n, Mask flags, Mask errors, bool ascii) {
        if (errors == 0) {
            size_t done = 0;
            for (flags = Scan::onePerLane(flags); flags != 0; flags &= flags - 1) {
                const size_t k = Scan::first(flags);
                s.p += k - done;
                putEscape(s, static_cast<unsigned char>(p[k]));
                done = k + 1;
                if (done < n) Scan::store(s.p, Scan::down(v, done));
            }
            s.p += n - done;
            if (!ascii) prev = v;
            return p + n;
        }
        const char* q = p + Scan::first(flags);
        q -= unfinished(q, run);
        s.p += q - p;
        run = putCharacter(s, q, end);
        prev = Scan::zero();
        return run;
    };
    // Two blocks a step while more than two are left: one test for both when both are clean.
    while (static_cast<size_t>(end - p) > 2 * Scan::kBlock) {
        const V v0 = Scan::load(p), v1 = Scan::load(p + Scan::kBlock);
        Scan::store(s.p, v0);
        Scan::store(s.p + Scan::kBlock, v1);
        Mask flags0, flags1, errors0 = 0, errors1 = 0;
        const bool ascii = !Scan::anyHigh(Scan::either(Scan::either(v0, v1), prev));
        if (ascii) {
            flags0 = Scan::escapes(v0);
            flags1 = Scan::escapes(v1);
        } else {
            const V wrong0 = Scan::errors(v0, prev), wrong1 = Scan::errors(v1, v0);
            const V bad0 = Scan::either(wrong0, Scan::anyEscapes(v0));
            const V bad1 = Scan::either(wrong1, Scan::anyEscapes(v1));
            flags0 = flags1 = 0;
            if (Scan::any(Scan::either(bad0, bad1))) {
                flags0 = Scan::nonzero(bad0);
                flags1 = Scan::nonzero(bad1);
                errors0 = Scan::nonzero(wrong0);
                errors1 = Scan::nonzero(wrong1);
            }
        }
        if ((flags0 | flags1) == 0) {
            prev = v1;
            s.p += 2 * Scan::kBlock;
            p += 2 * Scan::kBlock;
            continue;
        }
        if constexpr (Scan::kPairMask) {  // one mask holds both blocks' escapes
            if (ascii) {
                size_t done = 0;
                for (auto flags = flags0 | flags1 << Scan::kBlock; flags != 0; flags &= flags - 1) {
                    const size_t k = Scan::first(flags);
                    s.p += k - done;
                    putEscape(s, static_cast<unsigned char>(p[k]));
                    done = k + 1;
                    Scan::store(s.p,
                                Scan::down(done < Scan::kBlock ? v0 : v1, done % Scan::kBlock));
                    if (done < Scan::kBlock) Scan::store(s.p + Scan::kBlock - done, v1);
                }
                s.p += 2 * Scan::kBlock - done;
                p += 2 * Scan::kBlock;
                continue;
            }
        }
        if (flags0 != 0) {
            p = mend(v0, Scan::kBlock, flags0, errors0, ascii);
            if (errors0 != 0) continue;  // from the character after the one mended
            Scan::store(s.p, v1);
        } else {
            prev = v0;
            s.p += Scan::kBlock;
            p += Scan::kBlock;
        }
        if (flags1 == 0) {  // after escapes in the first block
            if (!ascii) prev = v1;
            s.p += Scan::kBlock;
            p += Scan::kBlock;
        } else {
            p = mend(v1, Scan::kBlock, flags1, errors1, ascii);
        }
    }
    if (static_cast<size_t>(end - begin) < Scan::kBlock) return p;
    // The last bytes: a whole block while more than one is left, then the block that ends the
    // string, moved down to begin at p, until all are written. An unfinished end flags the
    // block's first byte: the writing goes back to its lead, or on a character at a time until
    // it reaches it.
    const V last = Scan::load(end - Scan::kBlock);
    while (p < end) {
        const size_t left = static_cast<size_t>(end - p);
        const size_t n = std::min(left, Scan::kBlock);
        const V v = left > Scan::kBlock ? Scan::load(p) : Scan::down(last, Scan::kBlock - n);
        Scan::store(s.p, v);
        Mask flags, errors = 0;
        const bool ascii = !Scan::anyHigh(Scan::either(v, prev));
        if (ascii) {
            flags = Scan::escapes(v);
        } else {
            const V wrong = Scan::errors(v, prev);
            const bool endsOpen =
                    left <= Scan::kBlock && Scan::anyAbove(last, Scan::table(utf8::kLastAtMost));
            flags = Scan::nonzero(Scan::either(wrong, Scan::anyEscapes(v))) | endsOpen;
            errors = Scan::nonzero(wrong) | endsOpen;  // errors past n only take the slower mend
        }
        flags &= Scan::lanesBelow(n);
        if (flags == 0) {
            prev = v;
            s.p += n;
            p += n;
            continue;
        }
        p = mend(v, n, flags, errors, ascii);
    }
    return p;
}

// Eight bytes at a time: stored whole, then the writing goes on from the first special byte.
inline const char* putWords(Out& s, const char* p, const char* end) {
    while (static_cast<size_t>(end - p) >= WordScan::kBlock) {
        const uint64_t special = specialBytes(load<uint64_t>(p));
        std::memcpy(s.p, p, WordScan::kBlock);
        if (special == 0) {
            s.p += WordScan::kBlock;
            p += WordScan::kBlock;
            continue;
        }
        const size_t plain = static_cast<size_t>(__builtin_ctzll(special)) >> 3;
        s.p += plain;
        p = putCharacter(s, p + plain, end);
    }
    return p;
}

// Writes [p, end) as the inside of a JSON string: escapes, well-formed UTF-8 copied, each
// maximal ill-formed subpart replaced by U+FFFD. Returns the sink moved past it.
template <typename Scan>
__attribute__((noinline)) Out putAnyString(Out s, const char* p, const char* end) {
    if constexpr (std::is_same_v<Scan, WordScan>) {
        p = putWords(s, p, end);
    } else {
        p = putBlocks<Scan>(s, p, end);
    }
    while (p < end) p = putCharacter(s, p, end);
    return s;
}

// Keys and short values, 4 to 15 plain bytes, are read and written as two overlapping words
// without a loop; anything else takes the general path.
template <typename Scan>
inline void putString(Out& s, const char* p, const char* end) {
    const size_t n = static_cast<size_t>(end - p);
    if (n >= 8 && n < 16) {
        const uint64_t first = load<uint64_t>(p), last = load<uint64_t>(end - 8);
        if (!Scan::anySpecial(first, last)) return s.overlapping<uint64_t>(first, last, n);
    } else if (n >= 4 && n < 8) {
        const uint64_t first = load<uint32_t>(p), last = load<uint32_t>(end - 4);
        const uint64_t both = first | (last << 32);
        if (!Scan::anySpecial(both, both)) return s.overlapping<uint32_t>(first, last, n);
    }
    // By value, so that the writer's position stays in a register: a sink passed by reference
    // escapes, and then every byte stored might alias it.
    s = putAnyString<Scan>(s, p, end);
}

template <typename Scan>
inline void putString(Out& s, const std::string& text) {
    putString<Scan>(s, text.data(), text.data() + text.size());
}

// ----- Decimal digits ------------------------------------------------------------------------

// The eight decimal digits of v (below 10^8, leading zeros included) as ASCII in one word, the
// first digit in its lowest byte: the halves, pairs and digits are split in 32-, 16- and 8-bit
// lanes of one register by multiplying with reciprocals (exact for these ranges).
inline uint64_t eightDigits(uint32_t v) {
    const uint64_t high = (uint64_t{v} * 109951163) >> 40;  // v / 10000
    uint64_t lanes = high | ((v - high * 10000) << 32);
    const uint64_t hundreds = ((lanes * 10486) >> 20) & 0x0000007F0000007FULL;  // lane / 100
    lanes = hundreds | ((lanes - hundreds * 100) << 16);
    const uint64_t tens = ((lanes * 103) >> 10) & 0x000F000F000F000FULL;  // lane / 10
    lanes = tens | ((lanes - tens * 10) << 8);
    return lanes + 0x3030303030303030ULL;
}

// A number's first block of digits without its leading zeros (the low bytes equal to '0'),
// and how many digits it holds (at least one).
inline uint64_t leadingBlock(uint64_t block, size_t& digits) {
    const uint64_t zeros = block ^ 0x3030303030303030ULL;
    const size_t leading = static_cast<size_t>(__builtin_ctzll(zeros | (uint64_t{1} << 56))) >> 3;
    digits = 8 - leading;
    return block >> (8 * leading);
}

// A magnitude's decimal form, std::to_string's: a first block of `digits` digits, then blocks.
struct Decimal {
    uint64_t first;
    size_t digits;
    size_t whole;  // blocks after the first: 0, 1 or 2
    uint64_t blocks[2];
};

// An int's magnitude (uint32_t) has at most ten digits, two blocks: its third is never written.
template <typename Magnitude>
inline Decimal decimalOf(Magnitude magnitude) {
    Decimal d{};
    if (magnitude < 100000000) {
        d.first = leadingBlock(eightDigits(static_cast<uint32_t>(magnitude)), d.digits);
        return d;
    }
    const uint32_t low = static_cast<uint32_t>(magnitude % 100000000);
    magnitude /= 100000000;
    if (sizeof magnitude == 4 || magnitude < 100000000) {
        d.first = leadingBlock(eightDigits(static_cast<uint32_t>(magnitude)), d.digits);
        d.whole = 1;
        d.blocks[0] = eightDigits(low);
        return d;
    }
    const uint32_t top = static_cast<uint32_t>(magnitude / 100000000);  // at most 1844
    d.first = leadingBlock(eightDigits(top), d.digits);
    d.whole = 2;
    d.blocks[0] = eightDigits(static_cast<uint32_t>(magnitude % 100000000));
    d.blocks[1] = eightDigits(low);
    return d;
}

inline uint64_t magnitudeOf(int64_t v) {
    return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// The first block is stored as a whole word: the caller has that room (every number's room in
// the bound covers it), and what lies past the digits is written over next.
inline void putDecimal(Out& s, const Decimal& d) {
    std::memcpy(s.p, &d.first, 8);
    s.p += d.digits;
    if (d.whole >= 1) {
        std::memcpy(s.p, &d.blocks[0], 8);
        s.p += 8;
    }
    if (d.whole == 2) {
        std::memcpy(s.p, &d.blocks[1], 8);
        s.p += 8;
    }
}
inline void putDecimal(Out& s, int64_t v) {
    if (v < 0) s.put('-');
    putDecimal(s, decimalOf(magnitudeOf(v)));
}

// The timestamps of one report mostly share all but their last eight digits (a tenth of a
// second), so the leading block is converted once and reused while it stays the same.
class TimestampDigits {
  public:
    void put(Out& s, int64_t ts) {
        if (ts < 100000000 || ts >= 10000000000000000) return putDecimal(s, ts);
        const uint64_t v = static_cast<uint64_t>(ts);
        const uint64_t high = v / 100000000;
        if (high != high_) {
            high_ = high;
            cached_ = decimalOf(high);
        }
        Decimal d = cached_;  // the leading digits, then the last eight as a whole block
        d.whole = 1;
        d.blocks[0] = eightDigits(static_cast<uint32_t>(v % 100000000));
        putDecimal(s, d);
    }

  private:
    uint64_t high_ = UINT64_MAX;
    Decimal cached_{};
};

// ----- The text, piece by piece --------------------------------------------------------------
// The name, the keys and string values can be long; every other piece is short.

constexpr size_t kMaxShortPiece = kComma.size + kQuote.size + kValue.size + kMaxIntDecimal +
                                  kQuote.size + kTs.size + kMaxDecimal + kPointEnd.size;

// A point's value is a string, or else written as an integer. A valueless variant (only an
// exception inside a caller's own assignment makes one) is written as the integer 0.
inline const std::string* stringValue(const AnaData& point) {
    return std::get_if<std::string>(&point.value);
}

inline int intValue(const AnaData& point) {
    const int* number = std::get_if<int>(&point.value);
    return number != nullptr ? *number : 0;
}

inline void putBeforeKey(Out& s, bool first) {
    if (!first) s.put(kComma);
    s.put(kQuote);
}

// `text` is the point's string value, or null (stringValue).
inline void putBeforeValue(Out& s, const AnaData& point, const std::string* text) {
    s.put(kValue);
    if (text != nullptr) {
        s.put(kQuote);
        return;
    }
    const int v = intValue(point);
    if (v < 0) s.put('-');
    putDecimal(s, decimalOf(v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v)));
}

// The timestamps' digits may come from a cache that one writer keeps for a whole text.
inline void putAfterValue(Out& s, const AnaData& point, const std::string* text,
                          TimestampDigits& timestamps) {
    if (text != nullptr) s.put(kQuote);
    s.put(kTs);
    timestamps.put(s, point.ts);
    s.put(kPointEnd);
}

// A cheap upper bound of a point's length, from the same pieces that are written: every string
// byte at its longest, every number too. Reached exactly by the worst point.
inline size_t pointBound(const AnaData& point, const std::string* text) {
    return kComma.size + kQuote.size + kMaxPerByte * point.key.size() + kValue.size +
           (text == nullptr ? kMaxIntDecimal
                            : kQuote.size + kMaxPerByte * text->size() + kQuote.size) +
           kTs.size + kMaxDecimal + kPointEnd.size;
}

template <typename Scan>
inline void putPoint(Out& s, const AnaData& point, const std::string* text, bool first,
                     TimestampDigits& timestamps) {
    putBeforeKey(s, first);
    putString<Scan>(s, point.key);
    putBeforeValue(s, point, text);
    if (text != nullptr) putString<Scan>(s, *text);
    putAfterValue(s, point, text, timestamps);
}

// Where a long string may be cut so that both parts are written as the whole would be: before
// a byte that cannot continue a sequence, or where the three bytes before are continuation
// bytes (no sequence is longer than four). Returns a cut in [p, stop]; p only when stop is
// within three bytes of it.
inline const char* cutBefore(const char* p, const char* stop) {
    const char* cut = stop;
    for (int back = 0; back < 4; ++back) {
        if (cut == p || !isContinuation(static_cast<unsigned char>(*cut))) return cut;
        --cut;
    }
    return stop;
}

}  // namespace FPA_WRITER_TARGET
}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json
