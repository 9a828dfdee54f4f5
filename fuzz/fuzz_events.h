// The sixteen events for both fuzz targets: whether a name is one, and one picked by the input.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <iterator>
#include <string>

#include "../tests/known_events.h"

inline bool isKnown(const std::string& name) {
    for (const KnownEvent& e : kKnownEvents) {
        if (e.name == name) return true;
    }
    return false;
}

inline const KnownEvent& pickEvent(FuzzedDataProvider& in) {
    return kKnownEvents[in.ConsumeIntegralInRange<size_t>(0, std::size(kKnownEvents) - 1)];
}
