// Decimal digits, std::to_string's, eight at a time without a division loop, and the
// timestamps' shared leading digits converted once a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pieces.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json {
inline namespace FPA_WRITER_TARGET {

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

// The first block is stored as a whole word, after the sign: every number's room in the bound
// holds it, and what lies past the digits is written over next. Later blocks end the number.
constexpr size_t kFirstBlockStore = sizeof(uint64_t);
static_assert(1 + kFirstBlockStore <= kMaxIntDecimal && kMaxIntDecimal <= kMaxDecimal);
inline void putDecimal(Out& s, const Decimal& d) {
    std::memcpy(s.p, &d.first, kFirstBlockStore);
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
        const uint64_t high = v / 100000000;  // below 10^8: one block
        if (high != high_) {
            high_ = high;
            first_ = leadingBlock(eightDigits(static_cast<uint32_t>(high)), digits_);
        }
        // The leading digits, then the last eight as a whole block. Kept as words, not as a
        // Decimal: a copy of one, stored a word at a time and loaded as a vector, waits for
        // the stores (x86 forwards no two stores to one load).
        Decimal d{};
        d.first = first_;
        d.digits = digits_;
        d.whole = 1;
        d.blocks[0] = eightDigits(static_cast<uint32_t>(v % 100000000));
        putDecimal(s, d);
    }

  private:
    uint64_t high_ = UINT64_MAX;
    uint64_t first_ = 0;
    size_t digits_ = 0;
};

}  // namespace FPA_WRITER_TARGET
}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json
