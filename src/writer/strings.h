// The string algorithm, written once for every kernel: the inside of a JSON string with its
// escapes, its well-formed UTF-8 copied and each maximal ill-formed subpart replaced by U+FFFD.
// Each target's kernel is chosen here, at build time; json_text.cpp chooses between builds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "pieces.h"
#include "scan.h"
#include "scan_word.h"
#include "utf8.h"

#if defined(__SSSE3__)
#include "scan_ssse3.h"
#elif defined(__ARM_NEON)
#include "scan_neon.h"
#endif

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json {
inline namespace FPA_WRITER_TARGET {

using WordScan = scan_word::Scan;
#if defined(__SSSE3__)
using VectorScan = scan_ssse3::Scan;
#elif defined(__ARM_NEON)
using VectorScan = scan_neon::Scan;
#else
using VectorScan = WordScan;
#endif

// The n bytes of a stored block v at p with flags set where a byte is written by its table
// entry (an escape, or U+FFFD for a byte that stands alone): each is written in turn and the
// rest of the block stored again after it. This loop stays apart from the pair's in putBlocks:
// see there.
template <typename Scan, typename Mask>
__attribute__((always_inline)) inline void putFlagged(Out& s, const char* p, typename Scan::V v,
                                                      size_t n, Mask flags) {
    size_t done = 0;
    for (flags = Scan::onePerLane(flags); flags != 0; flags &= flags - 1) {
        const size_t k = Scan::first(flags);
        s.p += k - done;
        putEscape(s, static_cast<unsigned char>(p[k]));
        done = k + 1;
        if (done < n) Scan::store(s.p, Scan::down(v, done));
    }
    s.p += n - done;
}

// A block with errors whose bytes of 0x80 on each stand alone, between ASCII bytes or the
// string's ends, after a block that ends in ASCII or a whole character (p == run: where the check
// began afresh): each such byte is a maximal ill-formed subpart of its own, one U+FFFD, and
// nothing else is wrong (stray bytes in ASCII text, the common ill-formed input). Written, it
// returns the sink past it; otherwise null. Out of line, so that the rare path leaves the block
// loop's registers alone.
template <typename Scan>
__attribute__((noinline)) char* putAlone(Out s, const char* p, const char* end, const char* run,
                                         typename Scan::V v, size_t n) {
    const auto highs = Scan::highLanes(v) & Scan::lanesBelow(n);
    const bool last = ((highs >> (Scan::kLaneBits * (n - 1))) & 1) != 0;
    if ((highs & (highs >> Scan::kLaneBits)) != 0 ||
        (p != run && static_cast<unsigned char>(p[-1]) >= 0x80) ||
        (last && p + n != end && static_cast<unsigned char>(p[n]) >= 0x80)) {
        return nullptr;
    }
    putFlagged<Scan>(s, p, v, n,
                     (Scan::nonzero(Scan::anyEscapes(v)) & Scan::lanesBelow(n)) | highs);
    return s.p;
}

// The lane of the lowest flag, cleared, or `none` when no flag is left (a slot past the last
// escape).
inline size_t takeLowest(uint64_t& flags, size_t none) {
    const size_t k = static_cast<size_t>(__builtin_ctzll(flags | uint64_t{1} << none));
    flags &= flags - 1;
    return k;
}

// Where a loop of the writing stopped: in the output and in the text. Returned, not passed by
// reference, so that neither position escapes the block loop's registers.
struct Written {
    char* out;
    const char* in;
};

// The ASCII runs' steps (putEscapedAscii) and their escapes' slots a step.
constexpr size_t kRunBlocks = 3;
constexpr size_t kRunStep = kRunBlocks * kVectorBlock;
constexpr size_t kRunSlots = 4;
// A slot reads its escaped byte, up to the one after the step, and the block after it.
static_assert(kRunStep + 1 + kVectorBlock <= 2 * kRunStep, "a step's reads stay in the text");
// The slots past the last escape take the byte after the step: its entry and the block after it
// land past the step's output, each slot's growth counted in the next. What follows a step (more
// than a step of text) writes over them.
constexpr size_t kRunStorePast = (kRunSlots - 1) * (kMaxPerByte - 1) + kMaxPerByte + kVectorBlock;
static_assert(kRunStorePast <= kRunStep, "what follows a step writes over its slots' stores");

// ASCII text after a pair with escapes (x86): three blocks a step, whose escapes take four slots
// with no branch on how many there are. Each block is stored first where it ends up (past the
// bytes that the escapes before it add, summed lane by lane), so that a slot stores its escape's
// entry and one block of the text after it, which reaches past its own block's end; the pair's
// slots store the rest of the pair. At 5% escapes, 18% of steps take a branch no predictor
// learns (no escape, or more than four) against 27% of pairs, which are two thirds as long; on
// texts written once, 3.8 KB of them took 0.20 to 0.21 ns/B with the pair's slots alone and 0.15
// to 0.17 with these. Out of line: inlined, its registers slowed plain ASCII at 3.8 KB by a
// tenth. Returns where the writing stopped: at a block with a byte of 0x80 on, with two steps or
// less left, or past `stop`.
template <typename Scan, bool kBounded>
__attribute__((noinline)) Written putEscapedAscii(Out s, const char* p, const char* end,
                                                  const char* stop) {
    using V = typename Scan::V;
    static_assert(Scan::kBlock == kVectorBlock && kRunStep < 64, "a step's flags fit a word");
    while (static_cast<size_t>(end - p) > 2 * kRunStep) {
        if constexpr (kBounded) {
            if (s.p > stop) break;
        }
        V v[kRunBlocks], escapes[kRunBlocks];
        V any = Scan::zero();
        for (size_t i = 0; i < kRunBlocks; ++i) {
            v[i] = Scan::load(p + i * Scan::kBlock);
            any = Scan::either(any, v[i]);
        }
        if (Scan::anyHigh(any)) break;
        uint64_t flags = 0;
        for (size_t i = 0; i < kRunBlocks; ++i) {
            escapes[i] = Scan::escapeLanes(v[i]);
            flags |= uint64_t{Scan::mask(escapes[i])} << (i * Scan::kBlock);
        }
        if (flags == 0) {
            for (size_t i = 0; i < kRunBlocks; ++i) Scan::store(s.p + i * Scan::kBlock, v[i]);
            s.p += kRunStep;
            p += kRunStep;
            continue;
        }
        size_t before[kRunBlocks + 1] = {0};  // the bytes that escapes add before each block
        V added = Scan::zero();
        for (size_t i = 0; i < kRunBlocks; ++i) {
            added = Scan::add(added, Scan::added(v[i], escapes[i]));
            before[i + 1] = Scan::sum(added);
        }
        for (size_t i = 0; i < kRunBlocks; ++i)
            Scan::store(s.p + i * Scan::kBlock + before[i], v[i]);
        size_t grown = 0;
        const auto slot = [&] {
            const size_t k = takeLowest(flags, kRunStep);
            char* const at = s.p + k + grown;
            const size_t length = putEntry(at, static_cast<unsigned char>(p[k]));
            grown += length - 1;
            Scan::store(at + length, Scan::load(p + k + 1));
        };
        for (size_t i = 0; i < kRunSlots; ++i) slot();
        while (flags != 0) slot();
        s.p += kRunStep + before[kRunBlocks];
        p += kRunStep;
    }
    return {s.p, p};
}

// Writes [p, end) a block at a time, each stored whole: escapes are written in turn with the
// rest of their block stored again after each; ill-formed UTF-8 sends the writing back to the
// character that holds it, written by itself, the check going on after it with no context. The
// last bytes are the string's last block moved down. Returns where a byte-wise rest begins.
// Bounded, the writing stops before a pair once the output has passed `stop`, at the start of
// the character there, and sets `stopped`.
template <typename Scan, bool kBounded = false>
__attribute__((always_inline)) inline const char* putBlocks(Out& s, const char* p, const char* end,
                                                            const char* stop = nullptr,
                                                            bool* stopped = nullptr) {
    using V = typename Scan::V;
    using Mask = decltype(Scan::mask(Scan::zero()));
    const char* const begin = p;
    const char* run = p;  // the bytes from here on were copied as they are, checked in context
    V prev = Scan::zero();
    // A stored block of n bytes at p with flags set; returns where the writing goes on.
    const auto mend = [&](V v, size_t n, Mask flags, Mask errors, bool ascii) {
        if (errors == 0) {
            putFlagged<Scan>(s, p, v, n, flags);
            if (!ascii) prev = v;
            return p + n;
        }
        if (char* const out = putAlone<Scan>(s, p, end, run, v, n)) {
            s.p = out;
            prev = Scan::zero();  // the block ends a character: the check goes on afresh
            run = p + n;
            return run;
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
        if constexpr (kBounded) {
            if (s.p > stop) {  // the bytes of a character begun were copied as they are
                const size_t back = unfinished(p, run);
                s.p -= back;
                *stopped = true;
                return p - back;
            }
        }
        const V v0 = Scan::load(p), v1 = Scan::load(p + Scan::kBlock);
        Scan::store(s.p, v0);
        Scan::store(s.p + Scan::kBlock, v1);
        Mask flags0, flags1, errors0 = 0, errors1 = 0;
        const bool ascii = !Scan::anyHigh(Scan::either(Scan::either(v0, v1), prev));
        bool alone = false;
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
                // Stray bytes in ASCII text: on x86, a pair whose bytes of 0x80 on each stand
                // alone, between ASCII bytes or after a character's end, is ill-formed at each
                // of them alone and takes the escapes' slots below (U+FFFD's entry).
                if constexpr (Scan::kPairMask) {
                    if (static_cast<size_t>(end - p) > 4 * Scan::kBlock) {
                        const uint64_t highs = Scan::highLanes(v0) | uint64_t{Scan::highLanes(v1)}
                                                                             << Scan::kBlock;
                        alone = (highs & (highs >> 1)) == 0 &&
                                (p == run || static_cast<unsigned char>(p[-1]) < 0x80) &&
                                ((highs >> (2 * Scan::kBlock - 1)) == 0 ||
                                 static_cast<unsigned char>(p[2 * Scan::kBlock]) < 0x80);
                        if (alone) {  // the signed compare flags the bytes of 0x80 on too
                            flags0 = Scan::escapes(v0);
                            flags1 = Scan::escapes(v1);
                        }
                    }
                }
            }
        }
        if ((flags0 | flags1) == 0) {
            prev = v1;
            s.p += 2 * Scan::kBlock;
            p += 2 * Scan::kBlock;
            continue;
        }
        // Three escape writers, kept apart. The slots need one mask for the pair (NEON's four
        // bits a lane leave no room for it) and two more blocks of text for their reads: on
        // texts written once, a loop over a pair's escapes mispredicts its exit about once a
        // pair, and with only the loop 5% escapes took 0.37 ns/B on x86_64, with the slots 0.18
        // to 0.21. The pair's own loop writes a string's last pairs: with mend's there instead,
        // 5% escapes at 1 KB took up to a tenth longer (1.00 to 1.10 over three runs).
        if constexpr (Scan::kPairMask) {  // one mask holds both blocks' escapes
            if ((ascii || alone) && static_cast<size_t>(end - p) > 4 * Scan::kBlock) {
                // Three escapes at a time with no branch on how many there are (their number
                // follows no pattern a branch could learn): an escape's table entry, then the
                // rest of the pair loaded again from the text and stored after it. A slot past
                // the last escape rewrites the next pair's first byte where it goes, which that
                // pair's stores write again; the text has two more blocks for its reads. The
                // ASCII text after an ASCII pair goes on three blocks a step (putEscapedAscii).
                uint64_t flags = flags0 | uint64_t{flags1} << Scan::kBlock;
                size_t grown = 0;  // the escapes' bytes beyond the one each replaces
                const auto slot = [&] {
                    const size_t k = takeLowest(flags, 2 * Scan::kBlock);
                    char* const at = s.p + k + grown;
                    const size_t length = putEntry(at, static_cast<unsigned char>(p[k]));
                    grown += k < 2 * Scan::kBlock ? length - 1 : 0;  // the next pair's byte: none
                    Scan::store(at + length, Scan::load(p + k + 1));
                    Scan::store(at + length + Scan::kBlock, Scan::load(p + k + 1 + Scan::kBlock));
                };
                slot();
                slot();
                slot();
                while (flags != 0) slot();
                s.p += 2 * Scan::kBlock + grown;
                p += 2 * Scan::kBlock;
                if (alone) {  // the pair ends a character: the check goes on afresh
                    prev = Scan::zero();
                    run = p;
                    continue;
                }
                const Written w = putEscapedAscii<Scan, kBounded>(s, p, end, stop);
                s.p = w.out;
                p = w.in;
                continue;
            }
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
            const char* const at = p;
            p = mend(v0, Scan::kBlock, flags0, errors0, ascii);
            // From the character after the one mended; the second block goes on as checked
            // when the first was written whole (its bytes that stand alone end it).
            if (errors0 != 0 && (p != at + Scan::kBlock || run != p)) continue;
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

// The kernel's loop over [p, end): the word scan's or the vector kernels' putBlocks. Returns
// where a byte-wise rest begins.
template <typename Scan, bool kBounded = false>
__attribute__((always_inline)) inline const char* putRun(Out& s, const char* p, const char* end,
                                                         const char* stop = nullptr,
                                                         bool* stopped = nullptr) {
    if constexpr (std::is_same_v<Scan, WordScan>) {
        return scan_word::putWords<kBounded>(s, p, end, stop, stopped);
    } else {
        return putBlocks<Scan, kBounded>(s, p, end, stop, stopped);
    }
}

// Writes [p, end) as the inside of a JSON string: escapes, well-formed UTF-8 copied, each
// maximal ill-formed subpart replaced by U+FFFD. Returns the sink moved past it.
template <typename Scan>
__attribute__((noinline)) Out putAnyString(Out s, const char* p, const char* end) {
    p = putRun<Scan>(s, p, end);
    while (p < end) p = putCharacter(s, p, end);
    return s;
}

// The room past `stop` that putPart may write: a pair of blocks and the string's last two at
// their longest, and a block store past them.
constexpr size_t kPartStopRoom = 4 * kVectorBlock * kMaxPerByte + kVectorStorePast;
static_assert(8 * kMaxPerByte + kEscapeStorePast <= kPartStopRoom, "the word scan's steps too");
static_assert(kRunStep * kMaxPerByte + kRunStorePast <= kPartStopRoom, "an ASCII run's step too");

// As much of [p, end) as putAnyString writes until the output passes `stop` (room of
// kPartStopRoom past it), ended between characters so that the rest can be written next as if
// the whole were. Returns where the rest begins, and moves the sink past what was written.
template <typename Scan>
__attribute__((noinline)) Out putPart(Out s, const char*& p, const char* end, const char* stop) {
    bool stopped = false;
    p = putRun<Scan, true>(s, p, end, stop, &stopped);
    if (!stopped) {
        while (p < end) p = putCharacter(s, p, end);
    }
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

}  // namespace FPA_WRITER_TARGET
}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json
