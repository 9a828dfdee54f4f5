// Runs each benchmarked operation a fixed number of times inside a function of its own, so
// that valgrind's callgrind counts instructions per operation: repeatable where wall time on a
// shared machine is not. `scripts/bench.sh --instructions` runs it and prints the ratios.
#include <android/log.h>

#include <cstdio>
#include <string>
#include <vector>

#include "boot_clock.h"
#include "fp_analyse_c.h"
#include "peers.h"
#include "workloads.h"

namespace bench {

constexpr int kRuns = 1000;
std::vector<FingerprintAnalysis> gEvents;  // the four workloads, built before counting
size_t gSink = 0;                          // keeps results alive

#define COUNTED extern "C" __attribute__((noinline)) void

// One counted function per writer and workload: kRuns texts each.
#define COUNT_TEXTS(name, write, workload)                                        \
    COUNTED count_##name() {                                                      \
        for (int i = 0; i < kRuns; ++i) gSink += write(gEvents[workload]).size(); \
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

// Adds stay below the bound: 100 per event, then the event is reported to no sink.
COUNTED count_add_int() {
    for (int i = 0; i < kRuns / 100; ++i) {
        fp_analyse_event* event = fp_analyse_create("unlockSpeedOpticalScreenOff");
        for (int k = 0; k < 100; ++k) fp_analyse_add_int(event, "quality", k);
        reinterpret_cast<FingerprintAnalysis*>(event)->data.clear();
        fp_analyse_report(event);
    }
}
COUNTED count_add_int_deferred() {
    for (int i = 0; i < kRuns / 100; ++i) {
        for (int k = 0; k < 100; ++k)
            fp_analyse_add_int_deferred("unlockSpeedOpticalScreenOff", "quality", k);
        std::lock_guard<std::mutex> lock(FingerprintAnalysis::sDeferredMutex);
        FingerprintAnalysis::sDeferredCache.at("unlockSpeedOpticalScreenOff").data.clear();
    }
}
COUNTED count_clock() {
    for (int i = 0; i < kRuns; ++i) gSink += static_cast<size_t>(BootNs());
}
COUNTED count_push_back() {
    std::vector<AnaData> points;
    points.reserve(100);
    const AnaData point{"quality", 87, 12345678901234};
    for (int i = 0; i < kRuns; ++i) {
        points.push_back(point);
        if (points.size() == 100) points.clear();
    }
}
COUNTED count_handle_event() {
    for (int i = 0; i < kRuns / 100; ++i) {
        fp_analyse_event* event = fp_analyse_create("unlockSpeedOpticalScreenOff");
        fp_analyse_add_int(event, "fingerprintWake", 0);
        for (int k = 1; k < 99; ++k) fp_analyse_add_int(event, "quality", k);
        fp_analyse_add_int(event, "offSpeedExit", 100);
        fp_analyse_report(event);
    }
}
COUNTED count_handle_event_floor() {
    for (int i = 0; i < kRuns / 100; ++i) {
        FingerprintAnalysis event("unlockSpeedOpticalScreenOff");
        event.data.push_back({"fingerprintWake", 0, BootNs()});
        for (int k = 1; k < 99; ++k) event.data.push_back({"quality", k, BootNs()});
        event.data.push_back({"offSpeedExit", 100, BootNs()});
        gSink += RapidJsonText(event).size();
    }
}

}  // namespace bench

int main() {
    using namespace bench;
    __android_log_set_minimum_priority(ANDROID_LOG_FATAL);
    for (int w = 0; w < 4; ++w) gEvents.push_back(MakeWorkload(static_cast<Workload>(w)));
    FingerprintAnalysis::setReportCb([](const std::string& json) { gSink += json.size(); });
    for (auto* run : {count_toJson_a, count_toJson_b, count_toJson_c, count_toJson_d,
                      count_rapidjson_validating_d, count_rapidjson_a, count_rapidjson_b,
                      count_rapidjson_c, count_nlohmann_a, count_nlohmann_b, count_nlohmann_c,
                      count_add_int, count_add_int_deferred, count_clock, count_push_back,
                      count_handle_event, count_handle_event_floor}) {
        run();
    }
    std::printf("runs per operation: %d (events: per 100 runs)\n", kRuns);
    return gSink == 0;
}
