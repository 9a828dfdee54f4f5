// The NEON kernel: sixteen bytes at a time, the AArch64 baseline and the 32-bit Arm devices'
// too; a mask holds four bits per byte. AArch64 has each operation below as one instruction;
// 32-bit Arm (armv7-a with NEON) builds them from pairwise steps and 64-bit table lookups, so
// both device ABIs run the same kernel.
#pragma once

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "scan.h"
#include "utf8.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json {
inline namespace FPA_WRITER_TARGET {
namespace scan_neon {

namespace neon {
// Whether any lane is non-zero.
inline bool any(uint8x16_t v) {
#if defined(__aarch64__)
    return vmaxvq_u8(v) != 0;
#else
    const uint8x8_t folded = vorr_u8(vget_low_u8(v), vget_high_u8(v));
    return vget_lane_u64(vreinterpret_u64_u8(folded), 0) != 0;
#endif
}

// Whether any lane has its top bit set (a byte of 0x80 or above).
inline bool anyHigh(uint8x16_t v) {
#if defined(__aarch64__)
    return vmaxvq_u8(v) >= 0x80;
#else
    return any(vshrq_n_u8(v, 7));
#endif
}

// Each lane of `index` (0 to 15) replaced by that lane of `table`.
inline uint8x16_t lookup(uint8x16_t table, uint8x16_t index) {
#if defined(__aarch64__)
    return vqtbl1q_u8(table, index);
#else
    const uint8x8x2_t halves = {{vget_low_u8(table), vget_high_u8(table)}};
    return vcombine_u8(vtbl2_u8(halves, vget_low_u8(index)), vtbl2_u8(halves, vget_high_u8(index)));
#endif
}

}  // namespace neon

struct Scan {
    using V = uint8x16_t;
    static constexpr size_t kBlock = kVectorBlock;
    static constexpr size_t kStorePast = kVectorStorePast;
    static constexpr bool kPairMask = false;  // four bits a lane
    static constexpr unsigned kLaneBits = 4;
    static V load(const char* p) { return vld1q_u8(reinterpret_cast<const uint8_t*>(p)); }
    static V table(const uint8_t* t) { return vld1q_u8(t); }
    static V zero() { return vdupq_n_u8(0); }
    static bool anyAbove(V v, V limit) { return neon::any(vqsubq_u8(v, limit)); }
    static void store(char* p, V v) { vst1q_u8(reinterpret_cast<uint8_t*>(p), v); }
    static V down(V v, size_t k) { return neon::lookup(v, vld1q_u8(vector_tables::kSlide + k)); }
    static uint64_t mask(V m) {
        return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(m), 4)), 0);
    }
    static bool anyHigh(V v) { return neon::anyHigh(v); }
    static uint64_t highLanes(V v) {
        return mask(vreinterpretq_u8_s8(vshrq_n_s8(vreinterpretq_s8_u8(v), 7)));
    }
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

}  // namespace scan_neon
}  // namespace FPA_WRITER_TARGET
}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json
