// The report text of an event: one line of JSON, valid UTF-8 for any input, exactly as long as
// it needs to be, in one allocation (two where escapes outgrow the writer's estimate). The
// writer's pieces are in this folder.
#pragma once

#include <string>
#include <vector>

#include "FingerprintAnalysis.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json {

std::string eventText(const std::string& name, const std::vector<AnaData>& data);

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json
