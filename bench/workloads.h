// The events the benchmarks serialise, built the same way for the library and its peers.
#pragma once

#include <string>

#include "FingerprintAnalysis.h"

namespace bench {

using aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;
using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

enum Workload { kSmall = 0, kLarge = 1, kEscaped = 2 };
inline const char* const kWorkloadNames[] = {"a_10_points", "b_200_points", "c_escaped_strings"};

FingerprintAnalysis MakeWorkload(Workload w);

}  // namespace bench
