// A host for the suites that run without the library's lines captured in-process: a report
// sink that keeps every text (from any thread), and a look at the by-name cache.
#pragma once

#include <string>
#include <vector>

namespace recordinghost {
// Installs the sink (and no engine-data provider) and empties the cache and the texts.
void Install();
// Puts the sink back (and no engine-data provider), keeping the cache and the texts.
void ResetCallbacks();
std::vector<std::string> Reports();
// Keeps `json` as the sink does, for a test's own sink.
void Record(const std::string& json);
// Points cached by name under `name`, or -1 when the cache has no entry for it.
long Cached(const std::string& name);
}  // namespace recordinghost
