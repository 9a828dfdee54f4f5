// Example host: installs a report sink and an engine-data provider, then plays a recorded
// session, or with --sessions N a simulated fleet. Prints every delivered report as one line on
// stdout and the library's log on stderr.
#include <android/log.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FingerprintAnalysis.h"
#include "boot_clock.h"
#include "fleet.h"
#include "session.h"

using aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;
using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

namespace {

// Key, value and milliseconds since the event's first point, one row per point.
void printTimeline(const std::string& json) {
    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    if (doc.HasParseError() || !doc.IsObject() || !doc["data"].IsObject()) {
        std::printf("    (not valid JSON)\n");
        return;
    }
    const rapidjson::Value& data = doc["data"];
    int64_t first = 0;
    bool haveFirst = false;
    std::printf("    %-22s %-26s %10s\n", "key", "value", "ms");
    for (auto m = data.MemberBegin(); m != data.MemberEnd(); ++m) {
        const rapidjson::Value& value = m->value["value"];
        const int64_t ts = m->value["ts"].GetInt64();
        if (!haveFirst) first = ts, haveFirst = true;
        const std::string shown = value.IsString() ? "\"" + std::string(value.GetString()) + "\""
                                                   : std::to_string(value.GetInt());
        std::printf("    %-22s %-26s %10.3f\n", m->name.GetString(), shown.c_str(),
                    static_cast<double>(ts - first) / 1e6);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool timeline = false;
    long sessions = -1;
    unsigned long long seed = 1;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        if (std::strcmp(argv[i], "--timeline") == 0) {
            timeline = true;
        } else if (std::strcmp(argv[i], "--sessions") == 0 && i + 1 < argc) {
            sessions = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || sessions < 0) sessions = -2;
        } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = std::strtoull(argv[++i], &end, 10);
            if (*end != '\0') sessions = -2;
        } else {
            sessions = -2;
        }
        if (sessions == -2) {
            std::fprintf(stderr, "usage: %s [--timeline] [--sessions N [--seed S]]\n", argv[0]);
            return 2;
        }
    }
    // Show the library's DEBUG lines too; on a host liblog writes them to stderr. A simulated
    // fleet shows its broken rules only.
    __android_log_set_minimum_priority(sessions >= 0 ? ANDROID_LOG_ERROR : ANDROID_LOG_DEBUG);

    FingerprintAnalysis::setReportCb([timeline](const std::string& json) {
        std::fwrite(json.data(), 1, json.size(), stdout);
        std::fputc('\n', stdout);
        if (timeline) {
            printTimeline(json);
            std::fflush(stdout);
        }
    });
    FingerprintAnalysis::setEngineDataCb([](const std::string& eventName) {
        std::vector<AnaData> points;
        if (eventName == "errInfo") {
            points.push_back({"engineState", std::string("resetting"), BootNs()});
        } else if (eventName == "unlockSpeedOpticalScreenOff") {
            points.push_back({"engineMatchMs", 41, BootNs()});
        }
        return points;
    });

    if (sessions >= 0) {
        runFleet(static_cast<int>(sessions), seed);
    } else {
        play_session();
    }
    return 0;
}
