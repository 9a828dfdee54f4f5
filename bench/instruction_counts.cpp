// Runs each benchmarked operation a fixed number of times inside a function of its own, so
// that valgrind's callgrind counts instructions per operation: repeatable where wall time on a
// shared machine is not. `scripts/bench.sh --instructions` runs it and prints the ratios.
// `--list` names the operations; with arguments `OPERATION RUNS` it runs that one only, for
// counters that see the whole process (qemu's, on AArch64: `scripts/bench.sh
// --instructions-aarch64`).
#include <android/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boot_clock.h"
#include "fp_analyse_c.h"
#include "peers.h"
#include "whole_text.h"
#include "workloads.h"

namespace bench {

int gRuns = 1000;
std::vector<FingerprintAnalysis> gEvents;  // the four workloads, built before counting
std::vector<std::string> gTexts;           // and their texts
size_t gSink = 0;                          // keeps results alive

#define COUNTED extern "C" __attribute__((noinline)) void

// One counted function per writer and workload: gRuns texts each.
#define COUNT_TEXTS(name, write, workload)                                        \
    COUNTED count_##name() {                                                      \
        for (int i = 0; i < gRuns; ++i) gSink += write(gEvents[workload]).size(); \
    }

std::string ToJson(const FingerprintAnalysis& e) { return e.toJson(); }

COUNT_TEXTS(toJson_a, ToJson, 0)
COUNT_TEXTS(toJson_b, ToJson, 1)
COUNT_TEXTS(toJson_c, ToJson, 2)
COUNT_TEXTS(toJson_d, ToJson, 3)
COUNT_TEXTS(rapidjson_validating_d, RapidJsonValidatingText, 3)
COUNT_TEXTS(rapidjson_a, RapidJsonText, 0)
COUNT_TEXTS(rapidjson_b, RapidJsonText, 1)
COUNT_TEXTS(rapidjson_c, RapidJsonText, 2)
COUNT_TEXTS(nlohmann_a, NlohmannText, 0)
COUNT_TEXTS(nlohmann_b, NlohmannText, 1)
COUNT_TEXTS(nlohmann_c, NlohmannText, 2)

// The floor of a text: one allocation and a copy of the finished text, and each point's numbers
// formatted the fastest way at hand (eight digits at a time, as the writer does).
size_t FloorText(int workload) {
    namespace json = aidl::vendor::tesk::hardware::biometrics::fingerprint::json;
    std::string copy(gTexts[workload]);
    size_t digits = 0;
    for (const AnaData& p : gEvents[workload].data) {
        if (const int* n = std::get_if<int>(&p.value)) {
            digits += json::decimalOf(json::magnitudeOf(*n)).digits;
        }
        digits += json::decimalOf(json::magnitudeOf(p.ts)).digits;
    }
    return copy.size() + digits;
}
#define COUNT_FLOOR(name, workload)                                   \
    COUNTED count_##name() {                                          \
        for (int i = 0; i < gRuns; ++i) gSink += FloorText(workload); \
    }
COUNT_FLOOR(floor_a, 0)
COUNT_FLOOR(floor_b, 1)
COUNT_FLOOR(floor_c, 2)
COUNT_FLOOR(floor_d, 3)

// The writer's one pass with each of its scans, into a buffer of the text's bound and copied
// out as toJson's result is: which scan a target should use, measured on the same texts.
std::vector<char> gScanBuffer;
template <typename Scan>
size_t ScanText(int workload) {
    namespace json = aidl::vendor::tesk::hardware::biometrics::fingerprint::json;
    const FingerprintAnalysis& event = gEvents[workload];
    gScanBuffer.resize(json::lengthBound(event.eventName, event.data));
    json::Out out{gScanBuffer.data()};
    json::putText<Scan>(out, event.eventName, event.data);
    return std::string(gScanBuffer.data(), static_cast<size_t>(out.p - gScanBuffer.data())).size();
}
#define COUNT_SCAN(name, scan, workload)                                                          \
    COUNTED count_##name() {                                                                      \
        for (int i = 0; i < gRuns; ++i) {                                                         \
            gSink += ScanText<aidl::vendor::tesk::hardware::biometrics::fingerprint::json::scan>( \
                    workload);                                                                    \
        }                                                                                         \
    }
COUNT_SCAN(scan_vector_a, VectorScan, 0)
COUNT_SCAN(scan_vector_b, VectorScan, 1)
COUNT_SCAN(scan_vector_c, VectorScan, 2)
COUNT_SCAN(scan_vector_d, VectorScan, 3)
COUNT_SCAN(scan_word_a, WordScan, 0)
COUNT_SCAN(scan_word_b, WordScan, 1)
COUNT_SCAN(scan_word_c, WordScan, 2)
COUNT_SCAN(scan_word_d, WordScan, 3)

// Adds stay below the bound: 100 per event, then the event is reported to no sink.
COUNTED count_add_int() {
    for (int i = 0; i < gRuns / 100; ++i) {
        fp_analyse_event* event = fp_analyse_create("unlockSpeedOpticalScreenOff");
        for (int k = 0; k < 100; ++k) fp_analyse_add_int(event, "quality", k);
        reinterpret_cast<FingerprintAnalysis*>(event)->data.clear();
        fp_analyse_report(event);
    }
}
COUNTED count_add_int_deferred() {
    for (int i = 0; i < gRuns / 100; ++i) {
        for (int k = 0; k < 100; ++k)
            fp_analyse_add_int_deferred("unlockSpeedOpticalScreenOff", "quality", k);
        std::lock_guard<std::mutex> lock(FingerprintAnalysis::sDeferredMutex);
        FingerprintAnalysis::sDeferredCache.at("unlockSpeedOpticalScreenOff").data.clear();
    }
}
COUNTED count_clock() {
    for (int i = 0; i < gRuns; ++i) gSink += static_cast<size_t>(BootNs());
}
COUNTED count_push_back() {
    std::vector<AnaData> points;
    points.reserve(100);
    const AnaData point{"quality", 87, 12345678901234};
    for (int i = 0; i < gRuns; ++i) {
        points.push_back(point);
        if (points.size() == 100) points.clear();
    }
}
COUNTED count_handle_event() {
    for (int i = 0; i < gRuns / 100; ++i) {
        fp_analyse_event* event = fp_analyse_create("unlockSpeedOpticalScreenOff");
        fp_analyse_add_int(event, "fingerprintWake", 0);
        for (int k = 1; k < 99; ++k) fp_analyse_add_int(event, "quality", k);
        fp_analyse_add_int(event, "offSpeedExit", 100);
        fp_analyse_report(event);
    }
}
// A two-point report with a sink and an engine provider installed (main installs both), by
// handle and by name: what the slots' reads and the callbacks' uses cost per report.
COUNTED count_report_handle() {
    for (int i = 0; i < gRuns; ++i) {
        fp_analyse_event* event = fp_analyse_create("bootInfo");
        fp_analyse_add_int(event, "openHalTime", 1);
        fp_analyse_add_int(event, "addServiceTime", 2);
        fp_analyse_report(event);
    }
}
COUNTED count_report_by_name() {
    for (int i = 0; i < gRuns; ++i) {
        fp_analyse_add_int_deferred("bootInfo", "openHalTime", 1);
        fp_analyse_add_int_deferred("bootInfo", "addServiceTime", 2);
        fp_analyse_report_deferred("bootInfo");
    }
}
COUNTED count_handle_event_floor() {
    for (int i = 0; i < gRuns / 100; ++i) {
        FingerprintAnalysis event("unlockSpeedOpticalScreenOff");
        event.data.push_back({"fingerprintWake", 0, BootNs()});
        for (int k = 1; k < 99; ++k) event.data.push_back({"quality", k, BootNs()});
        event.data.push_back({"offSpeedExit", 100, BootNs()});
        gSink += RapidJsonText(event).size();
    }
}

struct Operation {
    const char* name;
    void (*run)();
};

#define OPERATION(name) {#name, count_##name}
const Operation kOperations[] = {
        OPERATION(toJson_a),       OPERATION(toJson_b),         OPERATION(toJson_c),
        OPERATION(toJson_d),       OPERATION(floor_a),          OPERATION(floor_b),
        OPERATION(floor_c),        OPERATION(floor_d),          OPERATION(rapidjson_validating_d),
        OPERATION(rapidjson_a),    OPERATION(rapidjson_b),      OPERATION(rapidjson_c),
        OPERATION(nlohmann_a),     OPERATION(nlohmann_b),       OPERATION(nlohmann_c),
        OPERATION(add_int),        OPERATION(add_int_deferred), OPERATION(clock),
        OPERATION(push_back),      OPERATION(handle_event),     OPERATION(handle_event_floor),
        OPERATION(scan_vector_a),  OPERATION(scan_vector_b),    OPERATION(scan_vector_c),
        OPERATION(scan_vector_d),  OPERATION(scan_word_a),      OPERATION(scan_word_b),
        OPERATION(scan_word_c),    OPERATION(scan_word_d),      OPERATION(report_handle),
        OPERATION(report_by_name),
};

}  // namespace bench

int main(int argc, char** argv) {
    using namespace bench;
    __android_log_set_minimum_priority(ANDROID_LOG_FATAL);
    for (int w = 0; w < 4; ++w) {
        gEvents.push_back(MakeWorkload(static_cast<Workload>(w)));
        gTexts.push_back(gEvents.back().toJson());
    }
    FingerprintAnalysis::setReportCb([](const std::string& json) { gSink += json.size(); });
    // Asked by every report; the engine's points go only to the two-point reports' event.
    FingerprintAnalysis::setEngineDataCb([](const std::string& event) {
        std::vector<AnaData> points;
        if (event == "bootInfo") points.push_back({"engineMs", 3, 3});
        return points;
    });
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const Operation& op : kOperations) std::printf("%s\n", op.name);
        return 0;
    }
    if (argc == 3) {
        gRuns = std::atoi(argv[2]);
        for (const Operation& op : kOperations) {
            if (std::strcmp(op.name, argv[1]) == 0) {
                op.run();
                return gSink == 1;
            }
        }
        std::fprintf(stderr, "no operation %s\n", argv[1]);
        return 2;
    }
    for (const Operation& op : kOperations) op.run();
    std::printf("runs per operation: %d (events: per 100 runs)\n", gRuns);
    return gSink == 0;
}
