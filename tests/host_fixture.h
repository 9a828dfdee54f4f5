// A recording host: installs a report sink and an engine-data provider that keep what they see,
// and starts every test with an empty by-name cache.
#pragma once

#include <string>
#include <vector>

#include "FingerprintAnalysis.h"
#include "log_capture.h"

class HostTest : public LibraryTest {
  protected:
    using FingerprintAnalysis =
            aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;
    using AnaData = aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;

    void SetUp() override;
    void TearDown() override;

    // Keys of the points in `event`, oldest first.
    static std::vector<std::string> Keys(const FingerprintAnalysis& event);
    // Points cached by name under `name`, or -1 when the cache has no entry for it.
    static long Cached(const std::string& name);
    static FingerprintAnalysis MakeEvent(const std::string& name,
                                         const std::vector<std::string>& keys);

    std::vector<std::string> reports;      // texts received by the sink
    std::vector<std::string> engineCalls;  // event names the provider was asked for
    std::vector<AnaData> engineReply;      // what the provider returns
};
