// The by-name functions for C callers: the same as the class's addDataToEvent and
// reportEventData, taking the name as a NUL-terminated string, so that a call copies it into no
// std::string of its own. `function` is the C function the host called, which a refusal names.
#pragma once

#include "FingerprintAnalysis.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::detail {

void addDataToEvent(const char* eventName, const AnaData& point, const char* function);
void reportEventData(const char* eventName, const char* function);

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::detail
