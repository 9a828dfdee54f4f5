#include "FingerprintAnalysis.h"

#include <cstdlib>
#include <iterator>
#include <string>
#include <unordered_map>

#include "log.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint {

namespace {

// Escape for each byte: 0 = copy as is, 'u' = \u00XX, otherwise the letter after the backslash.
// Every byte below 0x20 is escaped so that a conforming JSON parser accepts the text.
constexpr char kEscape[256] = {
        'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 't', 'n', 'u', 'f',  'r', 'u', 'u',  // 0x00
        'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u',  'u', 'u', 'u',  // 0x10
        0,   0,   '"', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,    // 0x20
        0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,    // 0x30
        0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,    // 0x40
        0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '\\', 0,   0,   0,    // 0x50
};
constexpr char kHexDigits[] = "0123456789ABCDEF";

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

static std::string escapeJsonString(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const char e = kEscape[c];
        if (e == 0) {
            out.push_back(ch);
        } else if (e == 'u') {
            out += "\\u00";
            out.push_back(kHexDigits[c >> 4]);
            out.push_back(kHexDigits[c & 0xF]);
        } else {
            out.push_back('\\');
            out.push_back(e);
        }
    }
    return out;
}

void FingerprintAnalysis::addData(const AnaData& point) {
    if (data.size() >= kMaxDataCount) {
        FPA_LOGE("addData event: %s data exceeds limit %zu, drop oldest", eventName.c_str(),
                 kMaxDataCount);
        data.erase(data.begin());
    }
    data.push_back(point);
}

std::string FingerprintAnalysis::toJson() const {
    std::string json = "{\"event\":\"" + escapeJsonString(eventName) + "\",\"data\":{";
    for (size_t i = 0; i < data.size(); ++i) {
        const AnaData& point = data[i];
        if (i > 0) json += ',';
        json += '"';
        json += escapeJsonString(point.key);
        json += "\":{\"value\":";
        if (const int* number = std::get_if<int>(&point.value)) {
            json += std::to_string(*number);
        } else if (const std::string* text = std::get_if<std::string>(&point.value)) {
            json += '"';
            json += escapeJsonString(*text);
            json += '"';
        } else {
            abort();  // valueless variant: the library never makes one
        }
        json += ",\"ts\":";
        json += std::to_string(point.ts);
        json += '}';
    }
    json += "}}";
    FPA_LOGD("toJson event: %s, json length: %zu", eventName.c_str(), json.size());
    return json;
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
