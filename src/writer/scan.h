// What every scan kernel keeps: scan_ssse3.h and scan_neon.h in full, scan_word.h (the portable
// scan) its first part. A kernel is a struct `Scan` of static members in a namespace of its own;
// strings.h holds the one string algorithm that drives it and picks the target's kernel.
//
// Reads. A kernel reads nothing outside a string's own bytes [begin, end): blocks are loaded at
// p while more than a block is left, and the string's last block from end - kBlock only when
// the string holds a block; the short strings' two words overlap inside [p, end). Its tables
// are read whole, and down() reads kSlide at an offset below kBlock (kSlideReach).
//
// Stores. The writer gives a string its bound, kMaxPerByte bytes an input byte, and every
// input byte becomes at least one output byte. A kernel stores whole blocks (and an escape's
// whole table entry) at the output position while at least one input byte is left, so it
// stores at most kStorePast bytes past the string's bound: what follows a string in every bound
// keeps that room (kRoomAfterString, points.h), and a long string written in parts keeps a
// block past each part (text_writer.h). Bytes stored past the output are written over next.
//
// Members (V a block of kBlock lanes, Mask the type of mask(): flags of lanes, one bit a lane on
// SSSE3 and four on NEON):
//   kBlock, kStorePast   the block's bytes; how far past a string's bound its stores reach
//   kPairMask            whether two blocks' flags fit one Mask (one escape writer for both)
//   kLaneBits            a lane's bits in a Mask (all set for a flagged lane)
//   load(p), store(p, v) a block at p, unaligned; table(t) a 16-byte table, aligned; zero()
//   either(a, b)         lane-wise or
//   down(v, k)           lane i is lane k + i of v, 0 past the block (k below kBlock)
//   mask(m)              the flags of m's lanes that are all ones
//   nonzero(v), any(v)   the flags of v's lanes that are not 0; whether there is one
//   anyHigh(v)           whether a lane is 0x80 or above; highLanes(v) the flags of those lanes
//   anyAbove(v, limit)   whether a lane is above limit's lane
//   escapes(v)           the flags of the bytes to escape, in a block without bytes of 0x80 on
//   anyEscapes(v)        the lanes (all ones) of the bytes to escape, in any block
//   errors(v, prev)      lanes not 0 where UTF-8 goes wrong in v, given the block before it
//   first(flags)         the lane of the lowest flag; lanesBelow(n) the flags of lanes below n
//   onePerLane(flags)    one bit a flagged lane, so that clearing the lowest clears one lane
//   anySpecial(a, b)     whether two words of text hold a byte that is not copied as it is
// With kPairMask (for the ASCII runs, strings.h), in blocks without bytes of 0x80 on:
//   escapeLanes(v)       the lanes (all ones) of escapes(v)
//   added(v, lanes)      lane-wise, the bytes each escape adds to its own (lanes: v's escapes)
//   add(a, b), sum(v)    lane-wise sum; the sum of v's lanes
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pieces.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json {
inline namespace FPA_WRITER_TARGET {

// Text is scanned as little-endian words and vectors; the byte order of both targets.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the scans read text little-endian");

// The vector kernels' block.
constexpr size_t kVectorBlock = 16;
// A block store with one input byte left reaches a block past the output position, where that
// byte's bound keeps kMaxPerByte.
constexpr size_t kVectorStorePast = kVectorBlock - kMaxPerByte;
static_assert(kEscapeStorePast <= kVectorStorePast, "an escape's store reaches no further");

namespace vector_tables {
// clang-format off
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
// For each low nibble, the byte below 0x10 that has it if that byte has a named escape ("\\n"),
// else 0x80, which no ASCII byte matches. Every byte from 0x10 to 0x1F is written \u00XX.
alignas(16) constexpr std::array<uint8_t, 16> kNamedControls = [] {
    std::array<uint8_t, 16> t{};
    for (size_t c = 0; c < t.size(); ++c) t[c] = kEscape[c] != 'u' ? c : 0x80;
    return t;
}();
static_assert([] {
    for (size_t c = 0x10; c < 0x20; ++c) {
        if (kEscape[c] != 'u') return false;
    }
    return true;
}());
// down(v, k) reads a block of kSlide from k, k below a block.
constexpr size_t kSlideReach = (kVectorBlock - 1) + kVectorBlock;
static_assert(kSlideReach <= sizeof kSlide, "down() reads inside kSlide");
}  // namespace vector_tables

}  // namespace FPA_WRITER_TARGET
}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json
