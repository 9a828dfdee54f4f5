// The whole text written in one pass by either scan into room for its cheap bound, for the
// tests and the instruction counts: the library itself writes a text piece by piece as room
// allows (json_text.cpp).
#pragma once

#include <string>
#include <vector>

#include "writer/points.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json {

// Every string byte at its longest and every number too: reached exactly by the worst text.
inline size_t lengthBound(const std::string& name, const std::vector<AnaData>& data) {
    size_t bound = kOpen.size + kMaxPerByte * name.size() + kData.size + kClose.size;
    if (!data.empty()) bound -= kComma.size;  // none before the first point
    for (const AnaData& point : data) bound += pointBound(point, stringValue(point));
    return bound;
}

template <typename Scan>
inline void putText(Out& s, const std::string& name, const std::vector<AnaData>& data) {
    s.put(kOpen);
    putString<Scan>(s, name);
    s.put(kData);
    TimestampDigits timestamps;
    for (auto point = data.begin(); point != data.end(); ++point) {
        putPoint<Scan>(s, *point, stringValue(*point), point == data.begin(), timestamps);
    }
    s.put(kClose);
}

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::json
