// The events the benchmarks serialise, built the same way for the library and its peers.
#pragma once

#include <string>

#include "FingerprintAnalysis.h"

namespace bench {

using aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;
using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

enum Workload { kSmall = 0, kLarge = 1, kEscaped = 2, kCjk = 3 };
inline const char* const kWorkloadNames[] = {"a_10_points", "b_200_points", "c_escaped_strings",
                                             "d_cjk_utf8"};

// One event of `points` points whose string values are `valueBytes` plain bytes each: texts
// of a chosen size, for the writer's time per byte around its scratch size.
FingerprintAnalysis MakeSizedEvent(int points, size_t valueBytes);

// `variant` gives other strings of the same kind (for d: other characters), so that a run over
// many events is not one text repeated.
FingerprintAnalysis MakeWorkload(Workload w, int variant = 0);

// Long texts of one kind of content, for the writer's time per byte from 100 B to megabytes:
// ASCII letters, 5% of them escapes, CJK (3-byte characters), Cyrillic (2-byte), emoji (4-byte),
// or 1% stray bytes of 0x80 and above that are never well-formed.
enum Content {
    kAsciiText,
    kEscapedText,
    kCjkText,
    kCyrillicText,
    kEmojiText,
    kIllFormedText,
    kContentCount
};
inline const char* const kContentNames[] = {"ascii",    "escaped_5pct", "cjk",
                                            "cyrillic", "emoji",        "ill_formed_1pct"};

// Whether the content is well-formed and not ASCII, where a peer checks UTF-8 too.
inline bool WellFormedNonAscii(Content c) {
    return c == kCjkText || c == kCyrillicText || c == kEmojiText;
}

// An event whose string values hold `bytes` bytes of that content in all, in points of at most
// 4 KiB up to 64 KiB and in 16 points above (the record holds at most 200). `seed` gives another
// text of the same kind, so that a run over many events is not one text repeated.
FingerprintAnalysis MakeTextEvent(Content c, size_t bytes, unsigned seed = 0);

}  // namespace bench
