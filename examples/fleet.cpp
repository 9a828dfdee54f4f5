// A simulated fleet: unlock, enrolment, boot and error sessions with realistic stage latencies,
// recorded through the class interface with simulated timestamps and delivered by the real
// pipeline (rules, engine callback, sink). The same seed gives byte-identical reports with any
// C++ library on any platform: only the engine (std::mt19937_64) is specified by the standard,
// so the draws are made here from its output with IEEE arithmetic alone (+ - * /, compiled with
// -ffp-contract=off so that no platform fuses them), never with std::*_distribution.
//
// Distributions (milliseconds):
// - unlock, screen off (optical and capacitive): wake to finger down log-normal around 8;
//   image capture around 21; each of 0-2 retries (12% and 3% of unlocks) another capture;
//   matching log-normal around 40 (engineMatchMs, merged by the engine callback); exit around 6.
// - unlock, screen on: finger down to image around 15, matching around 35, exit around 4.
// - enrolment: 8-14 touches around 180 each, progress after each (the key repeats), and an
//   "enrolUp" for every lift (around 30 after), the next touch around 400 later: the duplicate
//   keys a consumer must keep.
// - boot: HAL open around 140, service added 60-80 later. Errors: a type, then the message
//   around 2 later.
// - 2% of unlocks lose their first point (the rule's first key is then wrong), 1% of enrolments
//   end early without their closing key.
#include "fleet.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "FingerprintAnalysis.h"

using aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;
using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

namespace {

constexpr int64_t kMs = 1000000;  // nanoseconds

class Fleet {
  public:
    explicit Fleet(uint64_t seed) : rng_(seed) {}

    void session() {
        const double pick = uniform();
        if (pick < 0.55) {
            unlockScreenOff(pick < 0.35 ? "unlockSpeedOpticalScreenOff"
                                        : "unlockSpeedCapacitiveScreenOff");
        } else if (pick < 0.80) {
            unlockScreenOn(pick < 0.70 ? "unlockSpeedOpticalScreenOn"
                                       : "unlockSpeedCapacitiveScreenOn");
        } else if (pick < 0.90) {
            enrolment();
        } else if (pick < 0.95) {
            boot();
        } else {
            error();
        }
        now_ += static_cast<int64_t>(uniform() * 60000) * kMs;  // until the next session
    }

    // The engine's points, stamped on the simulated clock.
    std::vector<AnaData> engineData(const std::string& eventName) {
        if (eventName.rfind("unlockSpeed", 0) == 0) {
            return {{"engineMatchMs", static_cast<int>(matchMs_), now_ - 1 * kMs}};
        }
        if (eventName == "errInfo") return {{"engineState", std::string("resetting"), now_}};
        return {};
    }

  private:
    // Uniform in [0, 1): the top 53 bits of the engine's output.
    double uniform() { return static_cast<double>(rng_() >> 11) * 0x1.0p-53; }
    // Near-normal with mean 0 and variance 1: the sum of twelve uniforms, less 6 (Irwin-Hall,
    // bounded to +-6, which a latency model never misses).
    double normal() {
        double sum = 0;
        for (int i = 0; i < 12; ++i) sum += uniform();
        return sum - 6;
    }
    // Log-normal around `median` ms with the given spread (sigma of the log).
    int64_t around(double median, double sigma = 0.25) {
        return static_cast<int64_t>(median * exponential(sigma * normal()) * kMs);
    }
    // e^x for the small x above: x = k ln 2 + r with |r| <= ln 2 / 2, e^r by its series to
    // double precision, then 2^k exactly.
    static double exponential(double x) {
        constexpr double kLn2 = 0.6931471805599453;
        const int k = static_cast<int>(x / kLn2 + (x < 0 ? -0.5 : 0.5));
        const double r = x - k * kLn2;
        double sum = 1;
        for (int n = 20; n > 0; --n) sum = 1 + sum * r / n;
        for (int i = 0; i < k; ++i) sum *= 2;
        for (int i = 0; i > k; --i) sum /= 2;
        return sum;
    }
    void add(FingerprintAnalysis& event, const std::string& key, int value) {
        event.addData({key, value, now_});
    }

    void unlockScreenOff(const std::string& name) {
        FingerprintAnalysis event(name);
        const bool lostWake = uniform() < 0.02;
        if (!lostWake) add(event, "fingerprintWake", 1);
        now_ += around(8);
        add(event, "fingerDown", 1);
        now_ += around(21);
        add(event, "imageQuality", 60 + static_cast<int>(uniform() * 40));
        const double retry = uniform();
        for (int r = 0; r < (retry < 0.03 ? 2 : retry < 0.12 ? 1 : 0); ++r) {
            now_ += around(21);
            add(event, "imageQuality", 40 + static_cast<int>(uniform() * 40));
        }
        matchMs_ = static_cast<double>(around(40, 0.35)) / kMs;
        now_ += static_cast<int64_t>(matchMs_ * kMs);
        event.addData({"matchResult", std::string(uniform() < 0.95 ? "success" : "fail"), now_});
        now_ += around(6);
        add(event, "offSpeedExit", 0);
        event.reportData();
    }

    void unlockScreenOn(const std::string& name) {
        FingerprintAnalysis event(name);
        add(event, name == "unlockSpeedOpticalScreenOn" ? "down304" : "halDown", 1);
        now_ += around(15);
        add(event, "imageQuality", 60 + static_cast<int>(uniform() * 40));
        matchMs_ = static_cast<double>(around(35, 0.3)) / kMs;
        now_ += static_cast<int64_t>(matchMs_ * kMs);
        event.addData({"matchResult", std::string("success"), now_});
        now_ += around(4);
        add(event, "onSpeedExit", 0);
        event.reportData();
    }

    void enrolment() {
        FingerprintAnalysis event("enrollData");
        const int touches = 8 + static_cast<int>(uniform() * 7);
        const bool endsEarly = uniform() < 0.01;
        for (int t = 0; t < touches; ++t) {
            add(event, "enrolDown", t);
            now_ += around(180, 0.2);
            add(event, "progress", (t + 1) * 100 / touches);
            if (endsEarly && t == touches / 2) break;
            now_ += around(30);
            add(event, "enrolUp", t);
            now_ += around(400, 0.4);  // until the next touch
        }
        event.reportData();
    }

    void boot() {
        FingerprintAnalysis event("bootInfo");
        now_ += around(140);
        add(event, "openHalTime", static_cast<int>(now_ / kMs % 1000));
        now_ += static_cast<int64_t>((60 + uniform() * 20) * kMs);
        add(event, "addServiceTime", static_cast<int>(now_ / kMs % 1000));
        event.reportData();
    }

    void error() {
        FingerprintAnalysis event("errInfo");
        add(event, "err_type", 1 + static_cast<int>(uniform() * 5));
        now_ += around(2);
        event.addData({"err_info", std::string("sensor timeout"), now_});
        event.reportData();
    }

    std::mt19937_64 rng_;
    int64_t now_ = 5 * 1000 * kMs;  // five seconds after boot
    double matchMs_ = 40;
};

}  // namespace

void runFleet(int sessions, uint64_t seed) {
    Fleet fleet(seed);
    FingerprintAnalysis::setEngineDataCb(
            [&fleet](const std::string& eventName) { return fleet.engineData(eventName); });
    for (int i = 0; i < sessions; ++i) fleet.session();
    FingerprintAnalysis::setEngineDataCb(nullptr);
}
