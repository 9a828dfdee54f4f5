// The example host's simulated fleet gives the same reports for a seed with every C++ library,
// compiler and platform: its reports are held to one digest in every build.
#include "../examples/fleet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "FingerprintAnalysis.h"
#include "log_capture.h"

namespace {

using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

// FNV-1a over the reports as the example host prints them, one line each.
struct Digest {
    uint64_t value = 0xcbf29ce484222325u;
    size_t lines = 0;
    void add(const std::string& line) {
        for (const char c : line + "\n") {
            value = (value ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
        }
        ++lines;
    }
};

class FleetTest : public LibraryTest {};

TEST_F(FleetTest, OneSeedGivesTheSameReportsEverywhere) {
    Digest digest;
    FingerprintAnalysis::setReportCb([&](const std::string& json) { digest.add(json); });
    runFleet(1000, 1);
    FingerprintAnalysis::setReportCb(nullptr);
    EXPECT_EQ(digest.lines, 1000u);
    // Written down from `fingerprint_analysis_example --sessions 1000 --seed 1`; a change of
    // the fleet's model changes it on purpose, and then every build must agree on the new one.
    EXPECT_EQ(digest.value, 0x196918dd5312de84u) << std::hex << digest.value;
}

}  // namespace
