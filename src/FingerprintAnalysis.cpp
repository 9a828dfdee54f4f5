#include "FingerprintAnalysis.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>

#include "json_text.h"
#include "log.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint {

namespace {

constexpr size_t kInitialCapacity = 16;

struct RuleInfo {
    std::string beginKey;  // expected key of the first point
    std::string overKey;   // expected key of the last point
};

// The events the library reports, with their expected first and last keys. Built when the
// library loads, before any exported function can run, and never written afterwards.
const std::unordered_map<std::string, RuleInfo> sRuleMap = {
        {"bigCollect", {"quality", "retry"}},
        {"cbgeData", {"time", "count"}},
        {"otherAppAuth", {"package", "acquice"}},
        {"fpTestAuth", {"fpTestAuthBegin", "fpTestAuthEnd"}},
        {"enrollData", {"enrolDown", "enrolUp"}},
        {"enrollData2", {"enrolDown", "enrolUp"}},
        {"errInfo", {"err_type", "err_info"}},
        {"halActiveInfo", {"info_type", "info_msg"}},
        {"bootInfo", {"openHalTime", "addServiceTime"}},
        {"abnormalInfo", {"exception", "sendInfo"}},
        {"enrollInfo", {"enrollError", "enrollError"}},
        {"exceptionInfo", {"exp_type", "exp_report"}},
        {"unlockSpeedOpticalScreenOff", {"fingerprintWake", "offSpeedExit"}},
        {"unlockSpeedOpticalScreenOn", {"down304", "onSpeedExit"}},
        {"unlockSpeedCapacitiveScreenOff", {"fingerprintWake", "offSpeedExit"}},
        {"unlockSpeedCapacitiveScreenOn", {"halDown", "onSpeedExit"}},
};

// Reads a callback slot under its lock; the copy is called after the lock is released, so a
// callback may replace any slot, its own included, while it runs.
template <typename Callback>
Callback copySlot(const Callback& slot) {
    std::lock_guard<std::mutex> lock(FingerprintAnalysis::sCallbackMutex);
    return slot;
}

// Installs a copy of `cb`; the previous callable is destroyed while the lock is still held.
template <typename Callback>
void replaceSlot(Callback& slot, const Callback& cb) {
    Callback previous(cb);
    previous.swap(slot);
}

// Set while this thread runs a deferred report, whose callbacks run under sDeferredMutex: a
// deferred call from one of them would lock the mutex its own thread holds and never return.
thread_local bool tInDeferredReport = false;

class DeferredReportScope {
  public:
    DeferredReportScope() { tInDeferredReport = true; }
    ~DeferredReportScope() { tInDeferredReport = false; }
    DeferredReportScope(const DeferredReportScope&) = delete;
    DeferredReportScope& operator=(const DeferredReportScope&) = delete;
};

bool refuseReentry(const char* function) {
    if (!tInDeferredReport) return false;
    FPA_LOGE("%s: called from a callback during a deferred report, call ignored", function);
    return true;
}

}  // namespace

FingerprintAnalysis::EngineDataCb FingerprintAnalysis::sEngineDataCb;
FingerprintAnalysis::ReportCb FingerprintAnalysis::sReportCb;
std::mutex FingerprintAnalysis::sCallbackMutex;
std::unordered_map<std::string, FingerprintAnalysis> FingerprintAnalysis::sDeferredCache;
std::mutex FingerprintAnalysis::sDeferredMutex;

// Writes s escaped at out, which has room for it, and returns the end.
static char* escapeJsonString(const std::string& s, char* out) {
    return json::putEscaped(out, s.data(), s.data() + s.size());
}

void FingerprintAnalysis::addData(const AnaData& point) {
    if (data.size() >= kMaxDataCount) {
        FPA_LOGE("addData event: %s data exceeds limit %zu, drop oldest", eventName.c_str(),
                 kMaxDataCount);
        data.erase(data.begin());
    }
    // Most events hold a handful to a few dozen points: skip the first small regrowths.
    if (data.capacity() == 0) data.reserve(kInitialCapacity);
    data.push_back(point);
}

namespace {

// Fixed bytes: {"event":"  ","data":{  }}  and per point: "  ":{"value":  ,"ts":  }
constexpr size_t kFixed = 10 + 10 + 2;
constexpr size_t kPointFixed = 1 + 11 + 6 + 1;
constexpr size_t kMaxEscaped = 6;        // \u00XX
constexpr size_t kMaxDecimal = 20;       // -9223372036854775808
constexpr size_t kScratchLimit = 65536;  // most a thread keeps for writing texts

const std::string& stringValue(const AnaData& point) {
    const std::string* text = std::get_if<std::string>(&point.value);
    if (text == nullptr) abort();  // valueless variant: the library never makes one
    return *text;
}

// Cheap upper bound of the text's length: every string byte escaped at worst, every number
// at its longest.
size_t lengthBound(const std::string& name, const std::vector<AnaData>& data) {
    size_t bound = kFixed + kMaxEscaped * name.size() + data.size();
    for (const AnaData& point : data) {
        bound += kPointFixed + kMaxEscaped * point.key.size() + kMaxDecimal;
        bound += std::holds_alternative<int>(point.value)
                         ? kMaxDecimal
                         : 2 + kMaxEscaped * stringValue(point).size();
    }
    return bound;
}

// Writes the text at out, which has room for at least its length; returns the end.
char* writeJson(const std::string& name, const std::vector<AnaData>& data, char* out) {
    out = json::put(out, "{\"event\":\"");
    out = escapeJsonString(name, out);
    out = json::put(out, "\",\"data\":{");
    for (size_t i = 0; i < data.size(); ++i) {
        const AnaData& point = data[i];
        if (i > 0) *out++ = ',';
        *out++ = '"';
        out = escapeJsonString(point.key, out);
        out = json::put(out, "\":{\"value\":");
        if (const int* number = std::get_if<int>(&point.value)) {
            out = json::putDecimal(out, *number);
        } else {
            *out++ = '"';
            out = escapeJsonString(stringValue(point), out);
            *out++ = '"';
        }
        out = json::put(out, ",\"ts\":");
        out = json::putDecimal(out, point.ts);
        *out++ = '}';
    }
    return json::put(out, "}}");
}

// This thread's buffer for writing texts of up to `size` bytes; kept for the next report.
char* threadScratch(size_t size) {
    thread_local std::unique_ptr<char[]> buffer;
    thread_local size_t capacity = 0;
    if (capacity < size) {
        capacity = std::max(size, size_t{4096});
        buffer.reset(new char[capacity]);
    }
    return buffer.get();
}

}  // namespace

// A text of usual size is written in one pass into this thread's scratch buffer and copied
// once into the result. A very large one is written straight into the result, sized by the
// bound and then cut to length, so that no thread keeps a large buffer. Either way the result
// is the only allocation.
std::string FingerprintAnalysis::toJson() const {
    std::string result;
    const size_t bound = lengthBound(eventName, data);
    if (bound <= kScratchLimit) {
        char* scratch = threadScratch(bound);
        result.assign(scratch, static_cast<size_t>(writeJson(eventName, data, scratch) - scratch));
    } else {
        result.resize(bound);
        result.resize(
                static_cast<size_t>(writeJson(eventName, data, result.data()) - result.data()));
    }
    FPA_LOGD("toJson event: %s, json length: %zu", eventName.c_str(), result.size());
    return result;
}

void FingerprintAnalysis::reportData() {
    FPA_LOGD("reportData eventName: %s, data count: %zu", eventName.c_str(), data.size());
    if (data.empty()) return;

    const auto rule = sRuleMap.find(eventName);
    if (rule == sRuleMap.end()) {
        FPA_LOGE("eventName [%s] not found in rule map, skip report", eventName.c_str());
        data.clear();
        return;
    }
    // The checks only log, and see the caller's points before the engine's are merged.
    const RuleInfo& expected = rule->second;
    if (data.front().key != expected.beginKey) {
        FPA_LOGE("rule [%s] first addData key is [%s], expected begin [%s]", eventName.c_str(),
                 data.front().key.c_str(), expected.beginKey.c_str());
    }
    if (data.size() == 1) {
        FPA_LOGW("rule [%s] only one addData [%s], begin and over are the same event",
                 eventName.c_str(), data.front().key.c_str());
    } else if (data.back().key != expected.overKey) {
        FPA_LOGE("rule [%s] last addData key is [%s], expected over [%s]", eventName.c_str(),
                 data.back().key.c_str(), expected.overKey.c_str());
    }

    if (const EngineDataCb engine = copySlot(sEngineDataCb)) {
        std::vector<AnaData> extra = engine(eventName);
        // The closing point stays last; a lone point is kept first.
        const auto at = data.size() == 1 ? data.end() : data.end() - 1;
        data.insert(at, std::make_move_iterator(extra.begin()),
                    std::make_move_iterator(extra.end()));
    }

    const std::string json = toJson();
    if (const ReportCb report = copySlot(sReportCb)) {
        FPA_LOGD("reportData via sReportCb, json length: %zu", json.size());
        report(json);
    }
    data.clear();
}

void FingerprintAnalysis::setEngineDataCb(const EngineDataCb& cb) {
    std::lock_guard<std::mutex> lock(sCallbackMutex);
    replaceSlot(sEngineDataCb, cb);
}

void FingerprintAnalysis::setReportCb(const ReportCb& cb) {
    std::lock_guard<std::mutex> lock(sCallbackMutex);
    replaceSlot(sReportCb, cb);
    FPA_LOGD("setReportCb");
}

void FingerprintAnalysis::addDataToEvent(const std::string& eventName, const AnaData& point) {
    if (refuseReentry("addDataToEvent")) return;
    std::lock_guard<std::mutex> lock(sDeferredMutex);
    // Entries are never removed: a reported event waits, emptied, for its next occurrence.
    sDeferredCache.try_emplace(eventName, eventName).first->second.addData(point);
}

void FingerprintAnalysis::reportEventData(const std::string& eventName) {
    FPA_LOGD("reportEventData event: %s", eventName.c_str());
    if (refuseReentry("reportEventData")) return;
    std::lock_guard<std::mutex> lock(sDeferredMutex);
    const auto entry = sDeferredCache.find(eventName);
    if (entry == sDeferredCache.end() || entry->second.data.empty()) {
        FPA_LOGE("reportEventData event: %s, no deferred data found", eventName.c_str());
        return;
    }
    const DeferredReportScope scope;
    entry->second.reportData();
}

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint
