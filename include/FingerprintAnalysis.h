// Class interface of libFingerprintAnalysis: analysis events of the fingerprint subsystem,
// collected as timestamped points and reported as one line of JSON each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#if defined(__GNUC__)
#define FINGERPRINT_ANALYSIS_EXPORT __attribute__((visibility("default")))
#else
#define FINGERPRINT_ANALYSIS_EXPORT
#endif

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint {

// One data point. `value` alternative 0 is written to JSON as a number, 1 as a string.
struct AnaData {
    std::string key;
    std::variant<int, std::string> value;
    int64_t ts = 0;  // nanoseconds of CLOCK_BOOTTIME
};

class FINGERPRINT_ANALYSIS_EXPORT FingerprintAnalysis {
  public:
    using EngineDataCb = std::function<std::vector<AnaData>(const std::string&)>;
    using ReportCb = std::function<void(const std::string&)>;

    // Most points an event holds between reports; addData drops the oldest beyond it.
    static constexpr size_t kMaxDataCount = 200;

    explicit FingerprintAnalysis(const std::string& name) : eventName(name) {}
    ~FingerprintAnalysis() = default;

    void addData(const AnaData& point);
    std::string toJson() const;
    void reportData();

    static void setEngineDataCb(const EngineDataCb& cb);
    static void setReportCb(const ReportCb& cb);

    // Deferred path: one process-wide record per event name, guarded by sDeferredMutex.
    static void addDataToEvent(const std::string& eventName, const AnaData& point);
    static void reportEventData(const std::string& eventName);

    std::string eventName;
    std::vector<AnaData> data;

    static EngineDataCb sEngineDataCb;
    static ReportCb sReportCb;
    static std::mutex sCallbackMutex;
    static std::unordered_map<std::string, FingerprintAnalysis> sDeferredCache;
    static std::mutex sDeferredMutex;
};

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint
