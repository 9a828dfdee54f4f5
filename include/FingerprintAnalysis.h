// Class interface of libFingerprintAnalysis: analysis events of the fingerprint subsystem,
// collected as timestamped points and reported as one line of JSON each.
//
// Threads: a FingerprintAnalysis object has no lock; use each one from one thread at a time.
// The static functions may be called from any thread. The library is not fork-safe (a child of
// a multi-threaded host may use it only if no other thread could have been inside it at the
// fork) and no function is async-signal-safe. Every function works at thread exit and process
// exit (thread_local and static destructors, atexit handlers), until the library's own statics
// are destroyed. The rules a host relies on are in the installed README,
// share/doc/FingerprintAnalysis/README.md ("Host contract"); event names are in
// fp_analyse_events.h.
#pragma once

// std::variant and nested namespaces below: under an older standard the header gives this one
// error instead of many far from the cause.
#if __cplusplus < 201703L
#error "FingerprintAnalysis.h needs C++17 or later (-std=c++17); C code uses fp_analyse_c.h"
#else

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "fp_analyse_export.h"
#include "fp_analyse_version.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint {

// One data point. `value` is an `int` (written to JSON as a number) or a `std::string` (written
// as a string). A type that fits an int without narrowing converts and is written as an integer
// (bool as 1 or 0, char as its code: 'A' is 65, short, unsigned char); a wider or floating type
// (int64_t, unsigned, size_t, double) does not compile: pass static_cast<int>(v) or
// std::to_string(v). `ts` is the host's own (the C functions stamp it).
struct AnaData {
    std::string key;
    std::variant<int, std::string> value;
    int64_t ts = 0;  // nanoseconds of CLOCK_BOOTTIME
};

class FP_ANALYSE_EXPORT FingerprintAnalysis {
  public:
    // Called with the name of the event being reported; returns points to merge before its
    // last point. Runs on the reporting thread, so on several threads at once when several
    // report: it must be thread-safe. See reportData.
    using EngineDataCb = std::function<std::vector<AnaData>(const std::string&)>;
    // Called with each finished JSON text, lent for the duration of the call only. Runs on the
    // reporting thread, so on several threads at once: it must be thread-safe.
    using ReportCb = std::function<void(const std::string&)>;

    // Most points an event holds between reports; addData drops the oldest beyond it.
    static constexpr size_t kMaxDataCount = 200;

    explicit FingerprintAnalysis(const std::string& name) : eventName(name) {}
    ~FingerprintAnalysis() = default;

    // Appends a copy of `point`; at the bound the oldest point is dropped (and logged) first.
    // If the copy cannot be allocated, std::bad_alloc propagates and nothing changes.
    void addData(const AnaData& point);
    // The event's JSON text; changes nothing.
    std::string toJson() const;
    // Checks the points against the event's rule, merges the engine's points, hands the text
    // to the report sink and removes the points. Both callbacks run on this thread before it
    // returns. A report of this record from its own callbacks is refused (logged); points they
    // add to it stay for its next report. If either throws, the exception reaches the caller
    // and the event keeps the points it had before the call (none of the engine's), followed
    // by any the callbacks added.
    void reportData();

    // Exceptions: the library is built with exceptions (and RTTI, so that its catch clauses
    // match the host's exception types), so a callback that throws unwinds through it with its
    // locks released. A host built with Soong's default -fno-exceptions cannot throw at all.
    //
    // Install a copy of `cb` (an empty function empties the slot), from any thread at any time.
    // The copy is made and the previous callable destroyed outside the library's locks, so both
    // may call into the library. When a report reads a slot it copies it under the slot lock:
    // a callable whose copy constructor calls a setter deadlocks there.
    static void setEngineDataCb(const EngineDataCb& cb);
    static void setReportCb(const ReportCb& cb);
    // The setters never wait: a report on another thread that read a slot before it was
    // emptied may still run, copy or destroy the old callable. This returns once every use of
    // every callable that left either slot before the call has ended on every other thread (a
    // use runs from a report's read of the slot to the release of its copy); uses that begin
    // after it are not waited for. To unload the code behind a callable: empty both slots, call
    // this, then dlclose. Refused (logged, returns at once) on a thread that runs host code for
    // the library: a callback, the host's logger on one of the library's lines, a callable's
    // copy or destruction. Nothing a callback waits for may be held by the calling thread: do
    // not call it under a lock a callback takes, from a library's static constructor or
    // destructor (the loader's lock), or from a signal handler. Cancellation is off while it
    // waits; after about a second it logs one WARN line and goes on waiting.
    static void waitForCallbacks();

    // By name, through one process-wide record per event name, guarded by sDeferredMutex.
    // Adds a point; a name outside the rule table is refused (and logged) while 64 such names
    // are cached. Points stand in the order their threads took the lock, which may differ
    // from the order of their timestamps. Refused (logged once, ignored) when called on a
    // thread that holds sDeferredMutex, that is from a callback of a by-name report or a log
    // sink called under it.
    static void addDataToEvent(const std::string& eventName, const AnaData& point);
    // Reports the named record. sDeferredMutex is held while both callbacks run, so every
    // by-name call of other threads waits for them: a callback must not wait for a thread that
    // adds by name. Exceptions from a callback propagate as for reportData.
    static void reportEventData(const std::string& eventName);

    std::string eventName;      // given at construction, never changed
    std::vector<AnaData> data;  // oldest first

    // The library's own state, public because the class declares it. A host never assigns,
    // copies or calls sEngineDataCb or sReportCb (use the setters) and never locks
    // sCallbackMutex. It may lock sDeferredMutex, outside callbacks and calls into the library,
    // to read sDeferredCache or to empty it (erase entries, or clear a record's points: lost
    // without a line); it adds nothing there.
    static EngineDataCb sEngineDataCb;  // empty until set
    static ReportCb sReportCb;          // empty until set
    static std::mutex sCallbackMutex;   // guards both slots; held only to copy or swap them
    static std::unordered_map<std::string, FingerprintAnalysis> sDeferredCache;  // by name
    static std::mutex sDeferredMutex;  // guards sDeferredCache and its records
};

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint

#endif  // C++17
