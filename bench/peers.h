// The same JSON text built by two JSON libraries, for comparison only.
#pragma once

#include <string>

#include "FingerprintAnalysis.h"

namespace bench {

std::string RapidJsonText(
        const aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis& e);
std::string NlohmannText(
        const aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis& e);

}  // namespace bench
