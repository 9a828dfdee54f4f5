// The fuzz target's oracle: what a report text must hold, read back with RapidJSON validating
// UTF-8. Built without coverage instrumentation, so that the fuzzer's time goes to the library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FingerprintAnalysis.h"

#define CHECK(cond)                                                           \
    do {                                                                      \
        if (!(cond)) {                                                        \
            fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
            abort();                                                          \
        }                                                                     \
    } while (0)

// Stamped by the C interface, so only its order is checked; no input yields this value.
constexpr int64_t kUnknownTs = INT64_MIN;

struct Model {
    std::string name;
    std::vector<aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData> points;

    void add(const aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData& p) {
        if (points.size() >= aidl::vendor::tesk::hardware::biometrics::fingerprint::
                                     FingerprintAnalysis::kMaxDataCount) {
            points.erase(points.begin());
        }
        points.push_back(p);
    }
};

// Aborts unless `json` is the text of `expected` with `merged` (the engine's points) before its
// last point, or after its only one; strings read as the reference decoder reads them.
void checkText(
        const std::string& json, const Model& expected,
        const std::vector<aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData>& merged);
