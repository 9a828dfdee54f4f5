// The JSON writer's pieces, for json_text.cpp and the tests: the fixed pieces of the report
// text, the string escaper with its UTF-8 check, decimal digits, the exact length and the cheap
// bound of a text. Everything goes through a sink, so that one code path both writes a text
// (Out) and measures it (Count); a number is taken apart by one function (decimalOf) for both.
// One exception: measuring takes an ASCII block whole (asciiLength), which the tests hold to
// the written length for every ASCII byte at every place in a block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "FingerprintAnalysis.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include "neon.h"
#endif

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json {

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

// ----- Sinks ---------------------------------------------------------------------------------

// Writes at `p`, which has room for the text at its bound. Block stores may write past the
// current end, but never past the room that the rest of the text needs: every input byte of a
// string becomes at least one output byte, and an escaped byte has the room of its longest.
struct Out {
    char* p;

    void put(Literal l) {
        std::memcpy(p, l.text, l.size);
        p += l.size;
    }
    void put(char c) { *p++ = c; }
    template <size_t N>
    void block(const char* from) {
        std::memcpy(p, from, N);
    }
    void skip(size_t n) { p += n; }
    // Copies n (at most 4) bytes, storing 4.
    void copy4(const char* from, size_t n) {
        std::memcpy(p, from, 4);
        p += n;
    }
    void copy(const char* from, size_t n) {
        std::memcpy(p, from, n);
        p += n;
    }
    // n (8 to 15) bytes given as their first and their last eight.
    void overlapping(uint64_t first, uint64_t last, size_t n) {
        std::memcpy(p, &first, 8);
        std::memcpy(p + n - 8, &last, 8);
        p += n;
    }
    // n (4 to 7) bytes given as their first and their last four.
    void overlapping4(uint64_t first, uint64_t last, size_t n) {
        const uint32_t head = static_cast<uint32_t>(first), tail = static_cast<uint32_t>(last);
        std::memcpy(p, &head, 4);
        std::memcpy(p + n - 4, &tail, 4);
        p += n;
    }
    // Stores the N bytes that end the string over the last `left` to write and those before.
    template <size_t N>
    void lastBlock(const char* from, size_t left) {
        std::memcpy(p - (N - left), from, N);
        p += left;
    }
};

// Counts what Out would write.
struct Count {
    size_t n = 0;

    void put(Literal l) { n += l.size; }
    void put(char) { ++n; }
    template <size_t N>
    void block(const char*) {}
    void skip(size_t k) { n += k; }
    void copy4(const char*, size_t k) { n += k; }
    void copy(const char*, size_t k) { n += k; }
    template <size_t N>
    void lastBlock(const char*, size_t left) {
        n += left;
    }
    void overlapping(uint64_t, uint64_t, size_t k) { n += k; }
    void overlapping4(uint64_t, uint64_t, size_t k) { n += k; }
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

// Eight bytes at a time with word arithmetic: the portable scan.
struct WordScan {
    static constexpr size_t kBlock = 8;
    // The vector scans also check blocks of characters and measure ASCII blocks whole.
    static constexpr bool kVector = false;
    static uint64_t specials(const char* p) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return specialBytes(w);
    }
    static size_t first(uint64_t mask) { return static_cast<size_t>(__builtin_ctzll(mask)) >> 3; }
    // Whether two words of text hold a special byte.
    static bool anySpecial(uint64_t a, uint64_t b) {
        return (specialBytes(a) | specialBytes(b)) != 0;
    }
};

// A block of non-ASCII text (most scripts other than Latin) is checked whole: with its lead
// bytes found, it holds well-formed UTF-8 when every continuation byte is exactly where a lead
// requires one and no byte is refused. Refused, for the byte-wise check: escapes, bytes never
// in UTF-8, the leads E0 and ED (they restrict their second byte) and four-byte sequences.
// The vector scans' wholeCharacters(p) returns how many bytes from p are whole characters (14
// to 16: a character that ends past the block starts the next one), or 0 for any other block.

#if defined(__SSE2__)
// A byte in every lane, opaque to the optimiser: GCC rewrites a compare with a known constant
// as the inverse compare and a compare with zero, two instructions where one does.
inline __m128i opaque(char c) {
    __m128i lanes = _mm_set1_epi8(c);
    __asm__("" : "+x"(lanes));
    return lanes;
}

// Sixteen bytes at a time with SSE2, the x86-64 baseline. Signed compare: bytes of 0x80 and
// above are negative, so "below 0x20" flags them too.
struct VectorScan {
    static constexpr size_t kBlock = 16;
    static constexpr bool kVector = true;
    static __m128i specials128(__m128i v) {
        const __m128i low = _mm_cmplt_epi8(v, opaque(0x20));
        const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
        const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
        return _mm_or_si128(low, _mm_or_si128(quote, backslash));
    }
    static unsigned specials(__m128i v) {
        return static_cast<unsigned>(_mm_movemask_epi8(specials128(v)));
    }
    static unsigned specials(const char* p) {
        return specials(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static bool anySpecial(uint64_t a, uint64_t b) {
        return specials(_mm_set_epi64x(static_cast<long long>(b), static_cast<long long>(a))) != 0;
    }
    static size_t first(unsigned mask) { return static_cast<size_t>(__builtin_ctz(mask)); }
    // The written length of a block with no byte of 0x80 or above (false otherwise): each
    // escape adds 1, or 5 for \u00XX, summed in the vector.
    static bool asciiLength(const char* p, size_t& length) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(v) != 0) return false;
        const auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
        const __m128i twoByte = _mm_or_si128(
                _mm_or_si128(_mm_or_si128(is('"'), is('\\')), _mm_or_si128(is('\b'), is('\t'))),
                _mm_or_si128(_mm_or_si128(is('\n'), is('\f')), is('\r')));
        const __m128i extra = _mm_sub_epi8(_mm_and_si128(specials128(v), _mm_set1_epi8(5)),
                                           _mm_and_si128(twoByte, _mm_set1_epi8(4)));
        const __m128i sums = _mm_sad_epu8(extra, _mm_setzero_si128());
        length = kBlock + static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<size_t>(_mm_extract_epi16(sums, 4));
        return true;
    }
    // Flags of the bytes that are not part of whole characters, and in `cut` how many of the
    // block's last bytes begin a character that ends past it (0 to 2). Signed compares:
    // 0x80..0xBF are -128..-65, C2..EF are -62..-17, and ASCII is above them all.
    static unsigned notWhole(const char* p, size_t& cut) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto above = [&](int c) { return _mm_cmpgt_epi8(v, opaque(static_cast<char>(c))); };
        const auto is = [&](int c) {
            return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c)));
        };
        const __m128i belowF0 = _mm_cmplt_epi8(v, opaque(static_cast<char>(0xF0)));
        const __m128i continuation = _mm_cmplt_epi8(v, opaque(static_cast<char>(0xC0)));
        const __m128i leads = _mm_and_si128(above(0xC1), belowF0);
        const __m128i threeByte = _mm_and_si128(above(0xDF), belowF0);
        const __m128i required =
                _mm_or_si128(_mm_slli_si128(leads, 1), _mm_slli_si128(threeByte, 2));
        const __m128i plain = _mm_andnot_si128(_mm_or_si128(is('"'), is('\\')), above(0x1F));
        const __m128i known = _mm_or_si128(_mm_or_si128(plain, continuation), leads);
        const __m128i wrong = _mm_or_si128(_mm_xor_si128(required, continuation),
                                           _mm_or_si128(is(0xE0), is(0xED)));
        const __m128i unknown = _mm_andnot_si128(known, _mm_set1_epi8(-1));
        // Bytes 14 and 15 of each as one word: a lead at 15, a three-byte lead at 14.
        cut = (static_cast<unsigned>(_mm_extract_epi16(leads, 7)) >> 15) +
              2 * ((static_cast<unsigned>(_mm_extract_epi16(threeByte, 7)) >> 7) & 1);
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(unknown, wrong)));
    }
    static size_t wholeCharacters(const char* p) {
        size_t cut;
        return notWhole(p, cut) != 0 ? 0 : kBlock - cut;
    }
    // Whether the block at p is whole characters from its byte k to its end.
    static bool endsWhole(const char* p, size_t k) {
        size_t cut;
        return (notWhole(p, cut) >> k) == 0 && cut == 0;
    }
};
#elif defined(__ARM_NEON)
// Sixteen bytes at a time with NEON, the AArch64 baseline and the 32-bit Arm devices' too; the
// mask holds four bits per byte.
struct VectorScan {
    static constexpr size_t kBlock = 16;
    static constexpr bool kVector = true;
    static uint64_t specials(const char* p) {
        return specials(vld1q_u8(reinterpret_cast<const uint8_t*>(p)));
    }
    static bool anySpecial(uint64_t a, uint64_t b) {
        return specials(vreinterpretq_u8_u64(vcombine_u64(vcreate_u64(a), vcreate_u64(b)))) != 0;
    }
    static uint64_t specials(uint8x16_t v) {
        const uint8x16_t outside = vcgeq_u8(vsubq_u8(v, vdupq_n_u8(0x20)), vdupq_n_u8(0x60));
        const uint8x16_t quote = vceqq_u8(v, vdupq_n_u8('"'));
        const uint8x16_t backslash = vceqq_u8(v, vdupq_n_u8('\\'));
        const uint8x16_t m = vorrq_u8(outside, vorrq_u8(quote, backslash));
        const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(m), 4);
        return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0);
    }
    static size_t first(uint64_t mask) { return static_cast<size_t>(__builtin_ctzll(mask)) >> 2; }
    static bool asciiLength(const char* p, size_t& length) {
        const uint8x16_t v = vld1q_u8(reinterpret_cast<const uint8_t*>(p));
        if (neon::anyHigh(v)) return false;
        const auto is = [&](char c) { return vceqq_u8(v, vdupq_n_u8(static_cast<uint8_t>(c))); };
        const uint8x16_t twoByte =
                vorrq_u8(vorrq_u8(vorrq_u8(is('"'), is('\\')), vorrq_u8(is('\b'), is('\t'))),
                         vorrq_u8(vorrq_u8(is('\n'), is('\f')), is('\r')));
        const uint8x16_t escaped = vcltq_u8(v, vdupq_n_u8(0x20));
        const uint8x16_t extra =
                vsubq_u8(vandq_u8(vorrq_u8(escaped, vorrq_u8(is('"'), is('\\'))), vdupq_n_u8(5)),
                         vandq_u8(twoByte, vdupq_n_u8(4)));
        length = kBlock + neon::sum(extra);
        return true;
    }
    static uint64_t nibbles(uint8x16_t m) {
        return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(m), 4)), 0);
    }
    // Flags of the bytes that are not part of whole characters, and in `cut` how many of the
    // block's last bytes begin a character that ends past it (0 to 2).
    static uint8x16_t notWhole(const char* p, size_t& cut) {
        const uint8x16_t v = vld1q_u8(reinterpret_cast<const uint8_t*>(p));
        const auto atLeast = [&](uint8_t c) { return vcgeq_u8(v, vdupq_n_u8(c)); };
        // 0x80..0xBF are the signed bytes below -64.
        const uint8x16_t continuation =
                vcltq_s8(vreinterpretq_s8_u8(v), vdupq_n_s8(static_cast<int8_t>(0xC0)));
        const uint8x16_t leads = atLeast(0xC2);
        const uint8x16_t threeByte = atLeast(0xE0);
        const uint8x16_t none = vdupq_n_u8(0);
        const uint8x16_t required =
                vorrq_u8(vextq_u8(none, leads, 15), vextq_u8(none, threeByte, 14));
        // The refused bytes found by their two nibbles, a table lookup each: the high nibble
        // gives the classes a byte may be in (1: any low nibble, 0x00-0x1F and F0-FF; 2: '"';
        // 4: '\\'; 8: C0, C1; 16: E0, ED), the low nibble those it completes.
        const uint8x16_t byHigh =
                vcombine_u8(vcreate_u8(0x0000040000020101), vcreate_u8(0x0110000800000000));
        const uint8x16_t byLow =
                vcombine_u8(vcreate_u8(0x0101010101030919), vcreate_u8(0x0101110501010101));
        const uint8x16_t refused = vtstq_u8(neon::lookup(byHigh, vshrq_n_u8(v, 4)),
                                            neon::lookup(byLow, vandq_u8(v, vdupq_n_u8(0x0F))));
        cut = (vgetq_lane_u8(leads, 15) & 1u) + 2 * (vgetq_lane_u8(threeByte, 14) & 1u);
        return vorrq_u8(veorq_u8(required, continuation), refused);
    }
    static size_t wholeCharacters(const char* p) {
        size_t cut;
        return neon::any(notWhole(p, cut)) ? 0 : kBlock - cut;
    }
    static bool endsWhole(const char* p, size_t k) {
        size_t cut;
        return (nibbles(notWhole(p, cut)) >> (4 * k)) == 0 && cut == 0;
    }
};
#else
using VectorScan = WordScan;
#endif

// ----- Strings -------------------------------------------------------------------------------

// Each escape as its six bytes at most, "\\n" or "\\u00XX", and its length: written without a
// branch on its kind (the kinds of escapes in a text follow no pattern a branch could learn).
struct EscapeText {
    char text[kMaxPerByte];
    uint8_t length;
};

constexpr std::array<EscapeText, 0x60> kEscapeTexts = [] {
    std::array<EscapeText, 0x60> t{};
    for (size_t c = 0; c < t.size(); ++c) {
        if (kEscape[c] == 0) continue;
        t[c] = {{'\\', kEscape[c], '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]},
                static_cast<uint8_t>(kEscape[c] == 'u' ? 6 : 2)};
    }
    return t;
}();

// All six bytes are stored: the room that the bound keeps for the escaped byte.
inline void putEscape(Out& s, unsigned char c) {
    std::memcpy(s.p, kEscapeTexts[c].text, kMaxPerByte);
    s.p += kEscapeTexts[c].length;
}
inline void putEscape(Count& s, unsigned char c) { s.n += kEscapeTexts[c].length; }

// Writes the special byte at p and, for a multi-byte sequence, the run of non-ASCII bytes that
// follows it (text in most scripts other than Latin); returns where it stopped.
template <typename Sink>
inline const char* putSpecial(Sink& s, const char* p, const char* end) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    const auto* uend = reinterpret_cast<const unsigned char*>(end);
    if (*u < 0x80) {
        putEscape(s, *u);
        return p + 1;
    }
    do {
        if (uend - u >= 4) {
            uint32_t w;
            std::memcpy(&w, u, sizeof w);
            const uint32_t lead = w & 0xFF;
            // The common cases in one word: a three-byte character whose lead is neither E0
            // nor ED (so any two continuation bytes complete it), a two-byte one from C2 on.
            if ((w & 0x00C0C0F0u) == 0x008080E0u && lead != 0xE0 && lead != 0xED) {
                s.copy4(reinterpret_cast<const char*>(u), 3);
                u += 3;
                continue;
            }
            if ((w & 0xC0E0u) == 0x80C0u && lead >= 0xC2) {
                s.copy4(reinterpret_cast<const char*>(u), 2);
                u += 2;
                continue;
            }
        }
        size_t bad;
        const size_t length = utf8Sequence(u, uend, bad);
        if (length != 0) {
            s.copy(reinterpret_cast<const char*>(u), length);
            u += length;
        } else {
            s.put(kReplacement);
            u += bad;
        }
    } while (u < uend && *u >= 0x80);
    return reinterpret_cast<const char*>(u);
}

// Writes the blocks of [p, end) that Scan can read whole; returns where the rest begins. A
// block is stored whole before its first special byte is found; the bytes after that byte are
// written again next.
template <typename Scan, typename Sink>
inline const char* putBlocks(Sink& s, const char* p, const char* end) {
    while (static_cast<size_t>(end - p) >= Scan::kBlock) {
        if constexpr (Scan::kVector && std::is_same_v<Sink, Count>) {
            // Measuring only: an ASCII block is measured whole, escapes and all.
            size_t length;
            if (Scan::asciiLength(p, length)) {
                s.n += length;
                p += Scan::kBlock;
                continue;
            }
        }
        const auto mask = Scan::specials(p);
        s.template block<Scan::kBlock>(p);
        if (mask == 0) {
            s.skip(Scan::kBlock);
            p += Scan::kBlock;
            continue;
        }
        const size_t plain = Scan::first(mask);
        s.skip(plain);
        p += plain;
        if constexpr (Scan::kVector) {
            // Non-ASCII text, most scripts other than Latin, is checked and stored a block at
            // a time while the blocks are whole characters. A lone two-byte character among
            // ASCII (an accented letter) is left to the byte-wise check.
            const auto* u = reinterpret_cast<const unsigned char*>(p);
            if (*u >= 0x80 && static_cast<size_t>(end - p) >= Scan::kBlock &&
                (*u >= 0xE0 || u[2] >= 0x80)) {
                const char* const run = p;
                while (static_cast<size_t>(end - p) >= Scan::kBlock) {
                    const size_t whole = Scan::wholeCharacters(p);
                    if (whole == 0) break;
                    s.template block<Scan::kBlock>(p);
                    s.skip(whole);
                    p += whole;
                }
                if (p != run) {
                    // The string's last bytes, as its last block: the bytes of it that the run
                    // has written already are stored again as they are.
                    const size_t left = static_cast<size_t>(end - p);
                    if (left > 0 && left < Scan::kBlock &&
                        static_cast<size_t>(end - run) >= Scan::kBlock &&
                        Scan::endsWhole(end - Scan::kBlock, Scan::kBlock - left)) {
                        s.template lastBlock<Scan::kBlock>(end - Scan::kBlock, left);
                        return end;
                    }
                    continue;
                }
            }
        }
        p = putSpecial(s, p, end);
    }
    return p;
}

// Writes [p, end) as the inside of a JSON string: escapes, well-formed UTF-8 copied, each
// maximal ill-formed subpart replaced by U+FFFD. Returns the sink moved past it.
template <typename Scan, typename Sink>
__attribute__((noinline)) Sink putAnyString(Sink s, const char* p, const char* end) {
    const char* const begin = p;
    p = putBlocks<Scan>(s, p, end);
    if constexpr (Scan::kBlock > WordScan::kBlock) p = putBlocks<WordScan>(s, p, end);
    // The last bytes, read as the string's last word: when all eight are plain, the ones before
    // p were written as they are, so one store rewrites them and finishes the string.
    const size_t left = static_cast<size_t>(end - p);
    if (left > 0 && static_cast<size_t>(end - begin) >= WordScan::kBlock &&
        WordScan::specials(end - WordScan::kBlock) == 0) {
        s.template lastBlock<WordScan::kBlock>(end - WordScan::kBlock, left);
        return s;
    }
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (!isSpecial(c)) {
            s.put(static_cast<char>(c));
            ++p;
        } else {
            p = putSpecial(s, p, end);
        }
    }
    return s;
}

inline uint64_t load8(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline uint64_t load4(const char* p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Keys and short values, 4 to 15 plain bytes, are read and written as two overlapping words
// without a loop; anything else takes the general path.
template <typename Scan, typename Sink>
inline void putString(Sink& s, const char* p, const char* end) {
    const size_t n = static_cast<size_t>(end - p);
    if (n >= 8 && n < 16) {
        const uint64_t first = load8(p), last = load8(end - 8);
        if (!Scan::anySpecial(first, last)) return s.overlapping(first, last, n);
    } else if (n >= 4 && n < 8) {
        const uint64_t first = load4(p), last = load4(end - 4);
        if (specialBytes(first | (last << 32)) == 0) return s.overlapping4(first, last, n);
    }
    // By value, so that the writer's position stays in a register: a sink passed by reference
    // escapes, and then every byte stored might alias it.
    s = putAnyString<Scan>(s, p, end);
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

// A magnitude's decimal form, std::to_string's: the first block of digits (`digits` of them)
// and up to two whole blocks of eight after it. Out writes it and Count adds it up, so writing
// and measuring a number share this one definition.
struct Decimal {
    uint64_t first;
    size_t digits;
    size_t whole;  // blocks after the first: 0, 1 or 2
    uint64_t blocks[2];
};

inline Decimal decimalOf(uint64_t magnitude) {
    Decimal d{};
    if (magnitude < 100000000) {
        d.first = leadingBlock(eightDigits(static_cast<uint32_t>(magnitude)), d.digits);
        return d;
    }
    const uint32_t low = static_cast<uint32_t>(magnitude % 100000000);
    magnitude /= 100000000;
    if (magnitude < 100000000) {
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
// the bound, and in a short segment, covers it), and what lies past the digits is written over
// next.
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
inline void putDecimal(Count& s, const Decimal& d) { s.n += d.digits + 8 * d.whole; }

template <typename Sink>
inline void putDecimal(Sink& s, int64_t v) {
    if (v < 0) s.put('-');
    putDecimal(s, decimalOf(magnitudeOf(v)));
}

// The timestamps of one report mostly share all but their last eight digits (a tenth of a
// second), so the leading block is converted once and reused while it stays the same.
class TimestampDigits {
  public:
    template <typename Sink>
    void put(Sink& s, int64_t ts) {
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
// A text is a row of segments: the opening, the name, the "data" piece, five per point (before
// the key, the key, between key and value, the string value, after the value) and the closing.
// Strings are the only segments that can be long; every other segment is short.

constexpr size_t kSegmentsPerPoint = 5;
constexpr size_t kMaxShortSegment = kComma.size + kQuote.size + kValue.size + kMaxIntDecimal +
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

template <typename Sink>
inline void putBeforeKey(Sink& s, bool first) {
    if (!first) s.put(kComma);
    s.put(kQuote);
}

template <typename Sink>
inline void putBeforeValue(Sink& s, const AnaData& point) {
    s.put(kValue);
    if (stringValue(point) != nullptr) {
        s.put(kQuote);
    } else {
        putDecimal(s, intValue(point));
    }
}

// The timestamps' digits may come from a cache that one writer keeps for a whole text.
template <typename Sink>
inline void putAfterValue(Sink& s, const AnaData& point, TimestampDigits& timestamps) {
    if (stringValue(point) != nullptr) s.put(kQuote);
    s.put(kTs);
    timestamps.put(s, point.ts);
    s.put(kPointEnd);
}

template <typename Scan, typename Sink>
inline void putStdString(Sink& s, const std::string& text) {
    putString<Scan>(s, text.data(), text.data() + text.size());
}

// Cheap upper bounds of the pieces' lengths, from the same pieces that are written: every
// string byte at its longest, every number too. Reached exactly by the worst text.
inline size_t headBound(const std::string& name) {
    return kOpen.size + kMaxPerByte * name.size() + kData.size;
}
inline size_t pointBound(const AnaData& point) {
    const std::string* text = stringValue(point);
    return kComma.size + kQuote.size + kMaxPerByte * point.key.size() + kValue.size +
           (text == nullptr ? kMaxIntDecimal
                            : kQuote.size + kMaxPerByte * text->size() + kQuote.size) +
           kTs.size + kMaxDecimal + kPointEnd.size;
}

template <typename Scan, typename Sink>
inline void putPoint(Sink& s, const AnaData& point, bool first, TimestampDigits& timestamps) {
    putBeforeKey(s, first);
    putStdString<Scan>(s, point.key);
    putBeforeValue(s, point);
    if (const std::string* text = stringValue(point)) putStdString<Scan>(s, *text);
    putAfterValue(s, point, timestamps);
}

// The whole text in one pass (the segments below write the same pieces in parts).
template <typename Scan, typename Sink>
inline void putText(Sink& s, const std::string& name, const std::vector<AnaData>& data) {
    s.put(kOpen);
    putStdString<Scan>(s, name);
    s.put(kData);
    TimestampDigits timestamps;
    for (auto point = data.begin(); point != data.end(); ++point) {
        putPoint<Scan>(s, *point, point == data.begin(), timestamps);
    }
    s.put(kClose);
}

// As much of the text in one pass as fits before `limit`: the head, then each point whose
// bound fits in the room left (with the closing's). Returns how many points were written, or
// SIZE_MAX when the head does not fit (nothing is written then); all of them means the text is
// whole.
template <typename Scan>
inline size_t putTextWithin(Out& s, const char* limit, const std::string& name,
                            const std::vector<AnaData>& data) {
    const auto room = [&] { return static_cast<size_t>(limit - s.p); };
    if (room() < headBound(name) + kClose.size) return SIZE_MAX;
    s.put(kOpen);
    putStdString<Scan>(s, name);
    s.put(kData);
    TimestampDigits timestamps;
    for (size_t i = 0; i < data.size(); ++i) {
        if (room() < pointBound(data[i]) + kClose.size) return i;
        putPoint<Scan>(s, data[i], i == 0, timestamps);
    }
    s.put(kClose);
    return data.size();
}

// Where a segment stands, for writing a long text in parts.
class Segments {
  public:
    Segments(const std::string& name, const std::vector<AnaData>& data)
        : name_(name), data_(data) {}

    size_t size() const { return 3 + kSegmentsPerPoint * data_.size() + 1; }

    // The string of a string segment, or nullptr for a short one.
    const std::string* text(size_t k) const {
        if (k == 1) return &name_;
        if (k < 3 || k == size() - 1) return nullptr;
        const AnaData& point = data_[(k - 3) / kSegmentsPerPoint];
        switch ((k - 3) % kSegmentsPerPoint) {
            case 1:
                return &point.key;
            case 3: {
                static const std::string kNone;
                const std::string* value = stringValue(point);
                return value != nullptr ? value : &kNone;
            }
            default:
                return nullptr;
        }
    }

    template <typename Sink>
    void putShort(Sink& s, size_t k) const {
        if (k == 0) return s.put(kOpen);
        if (k == 2) return s.put(kData);
        if (k == size() - 1) return s.put(kClose);
        const size_t i = (k - 3) / kSegmentsPerPoint;
        switch ((k - 3) % kSegmentsPerPoint) {
            case 0:
                return putBeforeKey(s, i == 0);
            case 2:
                return putBeforeValue(s, data_[i]);
            case 4: {
                TimestampDigits uncached;  // segments are written one at a time
                return putAfterValue(s, data_[i], uncached);
            }
        }
    }

    // Exact length of the text from byte `offset` of segment k's string (0 for a short one).
    template <typename Scan>
    size_t lengthFrom(size_t k, size_t offset) const {
        Count count;
        for (; k < size(); ++k, offset = 0) {
            if (const std::string* t = text(k)) {
                putString<Scan>(count, t->data() + offset, t->data() + t->size());
            } else {
                putShort(count, k);
            }
        }
        return count.n;
    }

  private:
    const std::string& name_;
    const std::vector<AnaData>& data_;
};

// Cheap upper bound of the whole text's length.
inline size_t lengthBound(const std::string& name, const std::vector<AnaData>& data) {
    size_t bound = headBound(name) + kClose.size;
    if (!data.empty()) bound -= kComma.size;  // none before the first point
    for (const AnaData& point : data) bound += pointBound(point);
    return bound;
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

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json
