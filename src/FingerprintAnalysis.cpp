#include "FingerprintAnalysis.h"

#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "json_text.h"
#include "log.h"
#include "thread_state.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint {

FingerprintAnalysis::EngineDataCb FingerprintAnalysis::sEngineDataCb;
FingerprintAnalysis::ReportCb FingerprintAnalysis::sReportCb;
std::mutex FingerprintAnalysis::sCallbackMutex;
std::unordered_map<std::string, FingerprintAnalysis> FingerprintAnalysis::sDeferredCache;
std::mutex FingerprintAnalysis::sDeferredMutex;

// ===== The record ==========================================================================

namespace {

constexpr size_t kInitialCapacity = 16;

// A report may merge any number of engine points; what a record keeps afterwards is bounded.
constexpr size_t kKeptCapacity = 2 * FingerprintAnalysis::kMaxDataCount;

// A record that grew past what it will need again gives its memory back.
void trimCapacity(std::vector<AnaData>& data) {
    if (data.capacity() > kKeptCapacity) data.shrink_to_fit();
}

void clearPoints(std::vector<AnaData>& data) {
    data.clear();
    trimCapacity(data);
}

// A copy of `point` whose string is built before it enters the variant: a string copy that
// throws inside the variant's own copy constructor leaves libstdc++'s variant with an
// undefined index, which its destructor then reads.
AnaData copyOf(const AnaData& point) {
    AnaData copy{point.key, 0, point.ts};
    if (const std::string* text = std::get_if<std::string>(&point.value)) {
        copy.value = std::string(*text);
    } else {
        copy.value = std::get<int>(point.value);
    }
    return copy;
}

}  // namespace

void FingerprintAnalysis::addData(const AnaData& point) {
    if (data.size() < kMaxDataCount) {
        // Most events hold a handful to a few dozen points: skip the first small regrowths.
        if (data.capacity() == 0) data.reserve(kInitialCapacity);
        // A failed copy or regrowth adds nothing. An integer point's variant cannot throw, so it
        // is copied in place; a string point is built first (copyOf) and moved in.
        if (std::holds_alternative<int>(point.value)) {
            data.push_back(point);
        } else {
            data.push_back(copyOf(point));
        }
        return;
    }
    // At the bound the copy is made before the oldest point goes, so a failure loses nothing.
    AnaData copy = copyOf(point);
    FPA_LOGE("addData event: %s data exceeds limit %zu, drop oldest", Visible(eventName).c_str(),
             kMaxDataCount);
    data.erase(data.begin());
    data.push_back(std::move(copy));  // the room is there
}

// ===== The text writer =====================================================================

namespace {

// The writer itself lives in json_text.
std::string textOf(const std::string& eventName, const std::vector<AnaData>& points) {
    std::string result = json::eventText(eventName, points);
    FPA_LOGD("toJson event: %s, json length: %zu", Visible(eventName).c_str(), result.size());
    return result;
}

}  // namespace

std::string FingerprintAnalysis::toJson() const { return textOf(eventName, data); }

// ===== The rule table ======================================================================

namespace {

struct Rule {
    std::string_view event;
    std::string_view beginKey;  // expected key of the first point
    std::string_view overKey;   // expected key of the last point
};

// The events the library reports: constant data, with nothing to build at load or to destroy
// at exit. The views are of string literals, so their data() is NUL-terminated for the logs.
constexpr Rule kRules[] = {
#define FPA_RULE(event, begin, over) {event, begin, over},
#include "rules.def"
#undef FPA_RULE
};

const Rule* findRule(const std::string& name) {
    for (const Rule& rule : kRules) {
        if (rule.event == name) return &rule;
    }
    return nullptr;
}

bool isKnownEvent(const std::string& name) { return findRule(name) != nullptr; }

}  // namespace

// ===== The pipeline ========================================================================

namespace {

// Reads a callback slot under its lock; the copy is called after the lock is released, so a
// callback may replace any slot, its own included, while it runs.
template <typename Callback>
Callback copySlot(const Callback& slot) {
    std::lock_guard<std::mutex> lock(FingerprintAnalysis::sCallbackMutex);
    return slot;
}

// Marks a record as being reported on this thread while the report runs.
class ReportInProgress {
  public:
    ReportInProgress(detail::ThreadState& state, const FingerprintAnalysis* record)
        : state_(state), frame_{record, state.reports} {
        state_.reports = &frame_;
    }
    ~ReportInProgress() { state_.reports = frame_.outer; }
    ReportInProgress(const ReportInProgress&) = delete;
    ReportInProgress& operator=(const ReportInProgress&) = delete;

  private:
    detail::ThreadState& state_;
    const detail::ReportFrame frame_;
};

// Moves `extra` into `points` at `at`, which is the last position or one past it. The room is
// reserved first, so a failed allocation changes nothing and the moves cannot fail.
void mergeAt(std::vector<AnaData>& points, size_t at, std::vector<AnaData>& extra) {
    if (extra.empty()) return;
    points.reserve(points.size() + extra.size());
    const bool beforeLast = at < points.size();
    AnaData last;
    if (beforeLast) {
        last = std::move(points.back());
        points.pop_back();
    }
    for (AnaData& point : extra) points.push_back(std::move(point));
    if (beforeLast) points.push_back(std::move(last));
}

// After a callback threw: the caller's points (the engine's taken out again), then whatever
// callbacks added to the record during the call, the oldest dropped beyond the bound as
// addData drops them. Allocates nothing unless callbacks added points.
__attribute__((noinline, cold)) void restoreAfterThrow(FingerprintAnalysis& record,
                                                       std::vector<AnaData>& callers,
                                                       size_t mergedAt, size_t mergedCount) {
    const auto first = callers.begin() + static_cast<std::ptrdiff_t>(mergedAt);
    callers.erase(first, first + static_cast<std::ptrdiff_t>(mergedCount));
    std::vector<AnaData>& added = record.data;
    if (!added.empty()) {
        try {
            callers.reserve(callers.size() + added.size());
            for (AnaData& point : added) callers.push_back(std::move(point));  // the room is there
        } catch (...) {
            FPA_LOGE("reportData event: %s, %zu points added during the report lost",
                     Visible(record.eventName).c_str(), added.size());
        }
        const size_t excess = callers.size() > FingerprintAnalysis::kMaxDataCount
                                      ? callers.size() - FingerprintAnalysis::kMaxDataCount
                                      : 0;
        for (size_t i = 0; i < excess; ++i) {
            FPA_LOGE("addData event: %s data exceeds limit %zu, drop oldest",
                     Visible(record.eventName).c_str(), FingerprintAnalysis::kMaxDataCount);
        }
        callers.erase(callers.begin(), callers.begin() + static_cast<std::ptrdiff_t>(excess));
    }
    added.swap(callers);
    trimCapacity(added);
}

}  // namespace

void FingerprintAnalysis::reportData() {
    FPA_LOGD("reportData eventName: %s, data count: %zu", Visible(eventName).c_str(), data.size());
    detail::ThreadState& state = detail::threadState();
    if (state.reports != nullptr && detail::refuseOwnReport(this, "reportData")) return;
    if (data.empty()) return;

    const Rule* rule = findRule(eventName);
    if (rule == nullptr) {
        FPA_LOGE("eventName [%s] not found in rule map, skip report", Visible(eventName).c_str());
        clearPoints(data);
        return;
    }
    // The checks only log, and see the caller's points before the engine's are merged.
    const Rule& expected = *rule;
    if (data.front().key != expected.beginKey) {
        FPA_LOGE("rule [%s] first addData key is [%s], expected begin [%s]",
                 Visible(eventName).c_str(), Visible(data.front().key).c_str(),
                 expected.beginKey.data());
    }
    if (data.size() == 1) {
        FPA_LOGW("rule [%s] only one addData [%s], begin and over are the same event",
                 Visible(eventName).c_str(), Visible(data.front().key).c_str());
    } else if (data.back().key != expected.overKey) {
        FPA_LOGE("rule [%s] last addData key is [%s], expected over [%s]",
                 Visible(eventName).c_str(), Visible(data.back().key).c_str(),
                 expected.overKey.data());
    }

    // The report's points leave the record while callbacks run: what a callback adds to the
    // record stays there for its next report, and nothing a callback does moves these.
    const ReportInProgress inProgress(state, this);
    std::vector<AnaData> points;
    points.swap(data);
    // The closing point stays last; a lone point is kept first.
    const size_t mergedAt = points.size() == 1 ? 1 : points.size() - 1;
    size_t mergedCount = 0;
    try {
        if (const EngineDataCb engine = copySlot(sEngineDataCb)) {
            std::vector<AnaData> extra = engine(eventName);
            mergeAt(points, mergedAt, extra);
            mergedCount = extra.size();
        }
        const std::string json = textOf(eventName, points);
        if (const ReportCb report = copySlot(sReportCb)) {
            FPA_LOGD("reportData via sReportCb, json length: %zu", json.size());
            report(json);
        }
    } catch (...) {
        restoreAfterThrow(*this, points, mergedAt, mergedCount);
        throw;
    }
    // Usually no callback added anything: the record keeps its room for the next event.
    if (data.empty()) {
        clearPoints(points);
        data.swap(points);
    }
}

// ===== The callback slots ==================================================================

namespace {

// Installs a copy of `cb`. The copy is made before the lock is taken and the previous callable
// is destroyed after it is released, so host code that runs in either may call any function of
// the library, a setter included.
template <typename Callback>
void replaceSlot(Callback& slot, const Callback& cb) {
    Callback callable(cb);
    std::lock_guard<std::mutex> lock(FingerprintAnalysis::sCallbackMutex);
    callable.swap(slot);
}

}  // namespace

void FingerprintAnalysis::setEngineDataCb(const EngineDataCb& cb) {
    replaceSlot(sEngineDataCb, cb);
}

void FingerprintAnalysis::setReportCb(const ReportCb& cb) {
    replaceSlot(sReportCb, cb);
    FPA_LOGD("setReportCb");
}

// ===== The by-name cache ===================================================================

namespace {

// Names outside the rule table are dropped when reported; until then at most this many wait.
constexpr size_t kMaxUnknownEvents = 64;

// While this thread holds sDeferredMutex, anything that runs on it (a callback of a by-name
// report, a host log sink called for a line logged under the lock) would lock the mutex its own
// thread holds and never return, so by-name calls are refused instead: logged once per holding
// of the lock, so that a log sink that re-enters on the refusal line itself cannot recurse.
class DeferredLock {
  public:
    explicit DeferredLock(detail::ThreadState& state)
        : state_(state), lock_(FingerprintAnalysis::sDeferredMutex) {
        state_.holdsDeferredLock = true;
        state_.refusalLogged = false;
    }
    ~DeferredLock() { state_.holdsDeferredLock = false; }  // before lock_ unlocks
    DeferredLock(const DeferredLock&) = delete;
    DeferredLock& operator=(const DeferredLock&) = delete;

  private:
    detail::ThreadState& state_;
    std::lock_guard<std::mutex> lock_;
};

bool refuseReentry(detail::ThreadState& state, const char* function) {
    if (!state.holdsDeferredLock) return false;
    if (!state.refusalLogged) {
        state.refusalLogged = true;
        FPA_LOGE("%s: called from a callback during a deferred report, call ignored", function);
    }
    return true;
}

size_t unknownEntries() {
    size_t count = 0;
    for (const auto& entry : FingerprintAnalysis::sDeferredCache) {
        count += !isKnownEvent(entry.first);
    }
    return count;
}

}  // namespace

void FingerprintAnalysis::addDataToEvent(const std::string& eventName, const AnaData& point) {
    detail::ThreadState& state = detail::threadState();  // one thread-local lookup per call
    if (refuseReentry(state, "addDataToEvent")) return;
    const DeferredLock lock(state);
    auto entry = sDeferredCache.find(eventName);
    const bool created = entry == sDeferredCache.end();
    if (created) {
        if (!isKnownEvent(eventName) && unknownEntries() >= kMaxUnknownEvents) {
            FPA_LOGE(
                    "addDataToEvent event: %s not in rule map, unknown event limit %zu reached, "
                    "drop point",
                    Visible(eventName).c_str(), kMaxUnknownEvents);
            return;
        }
        entry = sDeferredCache.try_emplace(eventName, eventName).first;
    }
    try {
        entry->second.addData(point);
    } catch (...) {
        if (created) sDeferredCache.erase(entry);  // no empty entry for a point never added
        throw;
    }
}

void FingerprintAnalysis::reportEventData(const std::string& eventName) {
    detail::ThreadState& state = detail::threadState();
    if (refuseReentry(state, "reportEventData")) return;
    FPA_LOGD("reportEventData event: %s", Visible(eventName).c_str());
    const DeferredLock lock(state);
    const auto entry = sDeferredCache.find(eventName);
    if (entry == sDeferredCache.end() || entry->second.data.empty()) {
        FPA_LOGE("reportEventData event: %s, no deferred data found", Visible(eventName).c_str());
        return;
    }
    entry->second.reportData();
    // A known event waits, emptied, for its next occurrence; an unknown one gives its place up.
    if (!isKnownEvent(eventName)) sDeferredCache.erase(entry);
}

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint
