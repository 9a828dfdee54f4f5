// The SSSE3 kernel: sixteen bytes at a time (its byte shuffle is the table lookup), which every
// x86-64 Android device has. Only a file built for SSSE3 includes it (strings.h).
#pragma once

#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "scan.h"
#include "utf8.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json {
inline namespace FPA_WRITER_TARGET {
namespace scan_ssse3 {

struct Scan {
    using V = __m128i;
    static constexpr size_t kBlock = kVectorBlock;
    static constexpr size_t kStorePast = kVectorStorePast;
    static constexpr bool kPairMask = true;  // two blocks' flags fit one unsigned
    static constexpr unsigned kLaneBits = 1;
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
        return _mm_shuffle_epi8(
                v, _mm_loadu_si128(reinterpret_cast<const V*>(vector_tables::kSlide + k)));
    }
    static unsigned mask(V m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }
    static bool anyHigh(V v) { return mask(v) != 0; }
    static unsigned highLanes(V v) { return mask(v); }
    // Flags (bits 0 to 15) of the bytes to escape in an ASCII block. '"' and '\\' are found by
    // one lookup of the byte's low nibble (a byte of 0x80 and above looks up 0, and every other
    // entry is a byte below 0x20, flagged anyway); the signed compare flags the bytes below 0x20
    // and, outside ASCII blocks, those of 0x80 and above.
    static unsigned escapes(V v) { return mask(escapeLanes(v)); }
    static V escapeLanes(V v) {
        const V quoted = _mm_cmpeq_epi8(_mm_shuffle_epi8(table(vector_tables::kQuoted), v), v);
        return _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), quoted);
    }
    // Lane by lane, the bytes that an escape writes beyond the one it replaces, in an ASCII block
    // whose escapes are `escapeLanes`: 5 for a byte below 0x20 with no named escape (a lookup of
    // the low nibble), else 1.
    static V added(V v, V escapeLanes) {
        const V named =
                _mm_cmpeq_epi8(_mm_shuffle_epi8(table(vector_tables::kNamedControls.data()), v), v);
        const V unicode = _mm_andnot_si128(named, _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
        return _mm_or_si128(_mm_and_si128(escapeLanes, _mm_set1_epi8(1)),
                            _mm_and_si128(unicode, _mm_set1_epi8(4)));
    }
    static V add(V a, V b) { return _mm_add_epi8(a, b); }
    // The sum of the lanes (at most 255 * 16).
    static size_t sum(V v) {
        const V halves = _mm_sad_epu8(v, zero());
        return static_cast<size_t>(
                _mm_cvtsi128_si32(_mm_add_epi32(halves, _mm_unpackhi_epi64(halves, halves))));
    }
    // The bytes to escape in any block (lanes of all ones).
    static V anyEscapes(V v) {
        return _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v),
                            _mm_cmpeq_epi8(_mm_shuffle_epi8(table(vector_tables::kQuoted), v), v));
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

}  // namespace scan_ssse3
}  // namespace FPA_WRITER_TARGET
}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json
