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

// Long texts of one kind of content, for the writer's time per byte from 100 B to megabytes.
enum Content { kAsciiText = 0, kEscapedText = 1, kCjkText = 2, kIllFormedText = 3 };
inline const char* const kContentNames[] = {"ascii", "escaped_5pct", "cjk", "ill_formed_1pct"};

// One point whose string value is `bytes` bytes of that content.
FingerprintAnalysis MakeTextEvent(Content c, size_t bytes);

}  // namespace bench
