// The NEON operations the text scans need beyond what both Arm targets share. AArch64 has each
// as one instruction; 32-bit Arm (armv7-a with NEON) builds them from pairwise steps and
// 64-bit table lookups, so both device ABIs run the same vector scans.
#pragma once

#if defined(__ARM_NEON)

#include <arm_neon.h>

#include <cstdint>

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::neon {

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

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::neon

#endif  // __ARM_NEON
