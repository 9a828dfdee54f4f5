// The by-name functions for C callers: the same as the class's addDataToEvent and
// reportEventData, taking the name as a NUL-terminated string, so that a call copies it into no
// std::string of its own.
#pragma once

#include "FingerprintAnalysis.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::detail {

void addDataToEvent(const char* eventName, const AnaData& point);
void reportEventData(const char* eventName);

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::detail
