// The fuzz target's oracle: what a report text must hold, read back by a JSON reader that
// validates UTF-8 (RapidJSON's on hosts, report_reader.cpp where RapidJSON is not available).
// Built without coverage instrumentation, so that the fuzzer's time goes to the library.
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

// A report as a JSON reader decodes it: strings as UTF-8 bytes, escapes resolved.
struct ParsedPoint {
    std::string key;
    bool isInt = false;
    int64_t number = 0;  // when isInt
    std::string text;    // otherwise
    int64_t ts = 0;
};
struct ParsedReport {
    std::string event;
    std::vector<ParsedPoint> points;
};

// False unless `json` is one well-formed report text whose strings are valid UTF-8.
bool parseReport(const std::string& json, ParsedReport& out);

// Aborts unless `json` is the text of `expected` with `merged` (the engine's points) before its
// last point, or after its only one; strings read as the reference decoder reads them.
void checkText(
        const std::string& json, const Model& expected,
        const std::vector<aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData>& merged);
