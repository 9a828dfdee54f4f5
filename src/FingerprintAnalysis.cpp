#include "FingerprintAnalysis.h"

#include <cstddef>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "by_name.h"
#include "callback_uses.h"
#include "log.h"
#include "losses.h"
#include "thread_end.h"
#include "thread_state.h"
#include "writer/json_text.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint {

namespace {
// The key through which C callers' names are looked up in the cache, under sDeferredMutex (see
// CacheKey). Defined first, so that it is destroyed after everything that may use it.
std::string gSharedKey;
}  // namespace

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
    // While the line is logged the record is in use: the host's logger may not report it.
    AnaData copy = copyOf(point);
    {
        const detail::RecordInUse inUse(detail::threadState(), this);
        FPA_LOGE("addData event: %s data exceeds limit %zu, drop oldest",
                 Visible(eventName).c_str(), kMaxDataCount);
    }
    // The logger may have changed the record: what is beyond the bound goes from the front.
    const size_t excess = data.size() + 1 > kMaxDataCount ? data.size() + 1 - kMaxDataCount : 0;
    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(excess));
    data.push_back(std::move(copy));  // the room is there
    detail::countLoss(FP_ANALYSE_LOSS_OVER_LIMIT, excess);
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

// The report's first read: its use of what it reads begins here, and ends when `use` goes, after
// the last copy.
template <typename Callback>
Callback copyFirstSlot(const Callback& slot, detail::CallbackUse& use) {
    std::lock_guard<std::mutex> lock(FingerprintAnalysis::sCallbackMutex);
    use.begin();
    return slot;
}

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

// What a restore leaves to log. The lines wait until the record is whole again and no
// exception is in flight or being handled: the thread may end on a line (the logger's own end,
// or a cancellation acted on in liblog), and an end that starts in a destructor during
// unwinding, or leaves a catch handler, aborts the process.
struct RestoreLines {
    size_t lost = 0;     // points the callbacks added, lost for want of memory
    size_t dropped = 0;  // the oldest, dropped beyond the bound
};

// After a callback threw, or the thread ended in one: the caller's points (the engine's taken
// out again), then whatever callbacks added to the record during the call, the oldest dropped
// beyond the bound as addData drops them. Allocates nothing unless callbacks added points, and
// writes no line.
__attribute__((noinline, cold)) RestoreLines restoreAfterThrow(FingerprintAnalysis& record,
                                                               std::vector<AnaData>& callers,
                                                               size_t mergedAt,
                                                               size_t mergedCount) {
    RestoreLines lines;
    const auto first = callers.begin() + static_cast<std::ptrdiff_t>(mergedAt);
    callers.erase(first, first + static_cast<std::ptrdiff_t>(mergedCount));
    std::vector<AnaData>& added = record.data;
    if (!added.empty()) {
        try {
            callers.reserve(callers.size() + added.size());
            for (AnaData& point : added) callers.push_back(std::move(point));  // the room is there
        } catch (const std::exception&) {  // out of memory: the caller's points come first
            lines.lost = added.size();
        }
        lines.dropped = callers.size() > FingerprintAnalysis::kMaxDataCount
                                ? callers.size() - FingerprintAnalysis::kMaxDataCount
                                : 0;
        // Counted here, where the silent restore of a thread's end passes too.
        if (lines.lost > 0) detail::countLoss(FP_ANALYSE_LOSS_UNDER_REPORT, lines.lost);
        if (lines.dropped > 0) detail::countLoss(FP_ANALYSE_LOSS_OVER_LIMIT, lines.dropped);
        callers.erase(callers.begin(),
                      callers.begin() + static_cast<std::ptrdiff_t>(lines.dropped));
    }
    added.swap(callers);
    callers.clear();
    trimCapacity(added);
    return lines;
}

void logRestoreLines(const FingerprintAnalysis& record, RestoreLines lines) {
    if (lines.lost > 0) {
        FPA_LOGE("reportData event: %s, %zu points added during the report lost",
                 Visible(record.eventName).c_str(), lines.lost);
    }
    for (size_t i = 0; i < lines.dropped; ++i) {
        FPA_LOGE("addData event: %s data exceeds limit %zu, drop oldest",
                 Visible(record.eventName).c_str(), FingerprintAnalysis::kMaxDataCount);
    }
}

// Puts the record back when the callbacks' part of a report unwinds (the thread's end, or an
// exception the report does not take), silently; restoreNow() does it for an exception the
// report took, and returns the lines to write.
class RestoreOnUnwind {
  public:
    RestoreOnUnwind(FingerprintAnalysis& record, std::vector<AnaData>& points, size_t mergedAt,
                    const size_t& mergedCount)
        : record_(record), points_(points), mergedAt_(mergedAt), mergedCount_(mergedCount) {}
    ~RestoreOnUnwind() {
        if (armed_) restoreAfterThrow(record_, points_, mergedAt_, mergedCount_);
    }
    RestoreOnUnwind(const RestoreOnUnwind&) = delete;
    RestoreOnUnwind& operator=(const RestoreOnUnwind&) = delete;

    RestoreLines restoreNow() {
        armed_ = false;
        return restoreAfterThrow(record_, points_, mergedAt_, mergedCount_);
    }
    void dismiss() { armed_ = false; }

  private:
    FingerprintAnalysis& record_;
    std::vector<AnaData>& points_;
    const size_t mergedAt_;
    const size_t& mergedCount_;
    bool armed_ = true;
};

}  // namespace

void FingerprintAnalysis::reportData() {
    detail::ThreadState& state = detail::threadState();
    // The record is in use from the first line on: a callback, the host's logger included, that
    // reports it is refused, and what callbacks add to it stays for its next report.
    if (state.inUse != nullptr && detail::refuseOwnReport(this, "reportData")) return;
    const detail::RecordInUse inUse(state, this);
    FPA_LOGD("reportData eventName: %s, data count: %zu", Visible(eventName).c_str(), data.size());
    if (data.empty()) return;

    const Rule* rule = findRule(eventName);
    if (rule == nullptr) {
        FPA_LOGE("eventName [%s] not found in rule map, skip report", Visible(eventName).c_str());
        clearPoints(data);
        detail::countLoss(FP_ANALYSE_LOSS_UNKNOWN_EVENT);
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
    std::vector<AnaData> points;
    points.swap(data);
    // The closing point stays last; a lone point is kept first.
    const size_t mergedAt = points.size() == 1 ? 1 : points.size() - 1;
    size_t mergedCount = 0;
    RestoreOnUnwind restore(*this, points, mergedAt, mergedCount);
    // Outlives the callables' copies, which are made and destroyed inside deliver.
    detail::CallbackUse use(state);
    use.losesOnThreadEnd(&points, &mergedCount);
    auto deliver = [&] {
        if (const EngineDataCb engine = copyFirstSlot(sEngineDataCb, use)) {
            std::vector<AnaData> extra = engine(eventName);
            mergeAt(points, mergedAt, extra);
            mergedCount = extra.size();
        }
        const std::string json = textOf(eventName, points);
        if (const ReportCb report = copySlot(sReportCb)) {
            FPA_LOGD("reportData via sReportCb, json length: %zu", json.size());
            report(json);
        } else {
            detail::countLoss(FP_ANALYSE_LOSS_NO_SINK);
        }
    };
    // A callback's exception is taken, the record restored and its lines written outside any
    // handler, then the exception goes on to the caller; one not taken (see takeException)
    // unwinds through the silent restore.
    const std::exception_ptr failure = detail::takeException(deliver);
    if (failure) {
        logRestoreLines(*this, restore.restoreNow());
        std::rethrow_exception(failure);
    }
    restore.dismiss();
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
// the library, a setter included (a wait excepted: it is refused there).
template <typename Callback>
void replaceSlot(Callback& slot, const Callback& cb) {
    const detail::InHostCallable inCallable(detail::threadState());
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

void FingerprintAnalysis::waitForCallbacks() {
    // On a thread that runs host code for the library, the wait could be for itself, or for a
    // thread that waits for this one (a by-name report behind sDeferredMutex).
    if (detail::insideHostCode(detail::threadState())) {
        FPA_LOG_REFUSAL("%s: called from a callback, call ignored", "waitForCallbacks");
        return;
    }
    detail::waitForUses();
}

// ===== The by-name cache ===================================================================

namespace {

// Names outside the rule table are dropped when reported; until then at most this many wait.
constexpr size_t kMaxUnknownEvents = 64;

// While this thread holds sDeferredMutex, anything that runs on it (a callback of a by-name
// report) would lock the mutex its own thread holds and never return, so by-name calls are
// refused instead. A thread that ends inside a callback releases the lock: by unwinding
// (glibc), through lock_'s destructor, or without unwinding (bionic), through atEnd_'s cleanup
// handler, which also puts the thread's state back as it was before the lock.
class DeferredLock {
  public:
    explicit DeferredLock(detail::ThreadState& state)
        : state_(state),
          lock_(FingerprintAnalysis::sDeferredMutex),
          atEnd_(state, &FingerprintAnalysis::sDeferredMutex) {
        state_.holdsDeferredLock = true;
        state_.refusalLogged = false;
    }
    ~DeferredLock() {
        state_.holdsDeferredLock = false;  // before lock_ unlocks
    }
    DeferredLock(const DeferredLock&) = delete;
    DeferredLock& operator=(const DeferredLock&) = delete;

  private:
    detail::ThreadState& state_;
    std::lock_guard<std::mutex> lock_;
    const detail::AtThreadEnd atEnd_;  // after lock_: popped before lock_ unlocks
};

// Refused: a by-name call on the thread that holds sDeferredMutex, logged once per holding of
// the lock, so that a callback that re-enters on every refusal cannot recurse; and a by-name
// call from the host's logger, which would wait for the lock while the logger runs, while a
// by-name report on another thread may hold the lock and wait for the logger (liblog may hold a
// lock around it; a host's logger may take one of its own).
bool refuseByName(detail::ThreadState& state, const char* function) {
    if (state.holdsDeferredLock) {
        if (!state.refusalLogged) {
            state.refusalLogged = true;
            FPA_LOG_REFUSAL("%s: called from a callback during a deferred report, call ignored",
                            function);
        }
        return true;
    }
    if (state.logDepth == 0) return false;
    FPA_LOG_REFUSAL("%s: called from the log sink during one of the library's lines, call ignored",
                    function);
    return true;
}

// A C caller's name as the cache's key. It is copied into one key string the process keeps,
// used under sDeferredMutex only, so that a name longer than the small-string size costs no
// allocation per call; a name longer than the key's room gets a string of its own.
constexpr size_t kKeyCapacity = 256;

class CacheKey {
  public:
    explicit CacheKey(const std::string& name) : key_(&name) {}
    explicit CacheKey(const char* name) {
        const size_t length = std::strlen(name);
        std::string& shared = gSharedKey;
        if (length > kKeyCapacity) {
            own_.assign(name, length);
            key_ = &own_;
            return;
        }
        if (shared.capacity() < kKeyCapacity) shared.reserve(kKeyCapacity);
        shared.assign(name, length);  // within its capacity: no allocation
        key_ = &shared;
    }
    CacheKey(const CacheKey&) = delete;
    CacheKey& operator=(const CacheKey&) = delete;

    const std::string& get() const { return *key_; }

  private:
    std::string own_;
    const std::string* key_ = nullptr;
};

// How many names outside the rule table the cache holds, kept as the library adds and removes
// entries, under sDeferredMutex. A host may erase entries of the public cache under that lock (the
// host contract allows it: a test's reset, say), so before a name is refused at the limit the
// names are counted afresh.
size_t gUnknownNames = 0;

bool unknownLimitReached() {
    if (gUnknownNames < kMaxUnknownEvents) return false;
    gUnknownNames = 0;
    for (const auto& entry : FingerprintAnalysis::sDeferredCache) {
        gUnknownNames += !isKnownEvent(entry.first);
    }
    return gUnknownNames >= kMaxUnknownEvents;
}

void unknownAdded() { ++gUnknownNames; }
void unknownRemoved() {
    if (gUnknownNames > 0) --gUnknownNames;
}

// An entry that addByName made for its point, erased again unless the point went in; by its
// destructor, so that no catch clause takes a thread's end.
class NewEntry {
  public:
    using Entry = std::unordered_map<std::string, FingerprintAnalysis>::iterator;
    NewEntry(Entry entry, bool created, bool unknown)
        : entry_(entry), armed_(created), unknown_(unknown) {}
    ~NewEntry() {
        if (!armed_) return;
        FingerprintAnalysis::sDeferredCache.erase(entry_);
        if (unknown_) unknownRemoved();
    }
    NewEntry(const NewEntry&) = delete;
    NewEntry& operator=(const NewEntry&) = delete;
    void keep() { armed_ = false; }

  private:
    const Entry entry_;
    bool armed_;
    const bool unknown_;
};

// Both forms of a name, the class's std::string and C's bytes, take the same path; `function`
// is the one the host called, as a refusal names it.
template <typename Name>
void addByName(const Name& eventName, const AnaData& point, const char* function) {
    detail::ThreadState& state = detail::threadState();  // one thread-local lookup per call
    if (refuseByName(state, function)) {
        detail::countLoss(FP_ANALYSE_LOSS_REFUSED);
        return;
    }
    const DeferredLock lock(state);
    const CacheKey key(eventName);
    auto& cache = FingerprintAnalysis::sDeferredCache;
    auto entry = cache.find(key.get());
    const bool created = entry == cache.end();
    const bool unknown = created && !isKnownEvent(key.get());
    if (created) {
        if (unknown && unknownLimitReached()) {
            FPA_LOGE(
                    "addDataToEvent event: %s not in rule map, unknown event limit %zu reached, "
                    "drop point",
                    Visible(key.get()).c_str(), kMaxUnknownEvents);
            detail::countLoss(FP_ANALYSE_LOSS_NAME_CAP);
            return;
        }
        entry = cache.try_emplace(key.get(), key.get()).first;
        if (unknown) unknownAdded();
    }
    // No empty entry for a point never added: a failed copy, or the thread's end on a line.
    NewEntry added(entry, created, unknown);
    entry->second.addData(point);
    added.keep();
}

template <typename Name>
void reportByName(const Name& eventName, const char* function) {
    detail::ThreadState& state = detail::threadState();
    if (refuseByName(state, function)) return;
    FPA_LOGD("reportEventData event: %s", Visible(eventName).c_str());
    const DeferredLock lock(state);
    const CacheKey key(eventName);
    auto& cache = FingerprintAnalysis::sDeferredCache;
    const auto entry = cache.find(key.get());
    if (entry == cache.end() || entry->second.data.empty()) {
        FPA_LOGE("reportEventData event: %s, no deferred data found", Visible(key.get()).c_str());
        return;
    }
    entry->second.reportData();
    // A known event waits, emptied, for its next occurrence; an unknown one gives its place up.
    if (!isKnownEvent(entry->first)) {
        cache.erase(entry);
        unknownRemoved();
    }
}

}  // namespace

void FingerprintAnalysis::addDataToEvent(const std::string& eventName, const AnaData& point) {
    addByName(eventName, point, "addDataToEvent");
}

void FingerprintAnalysis::reportEventData(const std::string& eventName) {
    reportByName(eventName, "reportEventData");
}

namespace detail {

void addDataToEvent(const char* eventName, const AnaData& point, const char* function) {
    addByName(eventName, point, function);
}

void reportEventData(const char* eventName, const char* function) {
    reportByName(eventName, function);
}

}  // namespace detail

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint
