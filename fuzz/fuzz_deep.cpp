// libFuzzer target, the deep one: drives the class and C interfaces from the input and checks
// every report against a model of what was added, read back with an independent JSON parser
// that validates UTF-8. The model also holds the library to its limits: at most 64 unknown
// names cached, no record above 200 points or with room for more than 400 after a report, and
// a throwing sink that leaves the record with the caller's points. Callbacks re-enter the
// library during a report: they report the record being reported (refused), add to it (kept
// for its next report), report another record, or replace both callbacks. The host's logger,
// installed through liblog, gets every line and calls back in as the input chooses; a sink may
// end its thread. Texts pass the writer's scratch. The fast target (fuzz_fast.cpp) leaves all
// of this out.
#include <android/log.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FingerprintAnalysis.h"
#include "fp_analyse_c.h"
#include "fuzz_events.h"
#include "oracle.h"
#include "src/thread_end.h"
#if defined(FPA_EMULATE_BIONIC_THREAD_END)
#include "tests/thread_end_host.h"
#endif

using aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;
using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

namespace {

constexpr size_t kBound = FingerprintAnalysis::kMaxDataCount;
constexpr size_t kKeptCapacity = 2 * kBound;
constexpr size_t kMaxUnknownNames = 64;
// Inputs stay short and bursts past the bound rare (one per input), so that an input runs in
// well under a millisecond under the sanitizers.
constexpr int kMaxOperations = 20;
bool gBurstLeft = true;

// A long string from a short input: a run of up to eight bytes repeated to up to 12 KiB. Its
// bound (six bytes a byte) passes the writer's scratch, and a run of escaped bytes the scratch
// itself. At most one per input, so that runs stay short.
bool gLongLeft = true;
bool gThreadLeft = true;
bool gFillLeft = true;

bool takeLong(FuzzedDataProvider& in) {
    if (!gLongLeft || in.ConsumeIntegral<uint8_t>() >= 8) return false;
    gLongLeft = false;
    return true;
}

std::string longRun(FuzzedDataProvider& in) {
    std::string run = in.ConsumeRandomLengthString(8);
    if (run.empty()) run = "\xE4\xB8\x80";  // a CJK character
    const size_t length = in.ConsumeIntegralInRange<size_t>(1, 12 * 1024);
    std::string text;
    text.reserve(length + run.size());
    while (text.size() < length) text += run;
    text.resize(length);
    return text;
}

bool takeBurst(FuzzedDataProvider& in) {
    if (!gBurstLeft || in.ConsumeIntegral<uint8_t>() >= 2) return false;
    gBurstLeft = false;
    return true;
}

// Mostly names of known events, so that reports get through; then names from a pool larger
// than the unknown-name limit; sometimes any bytes (up to a NUL, for the C functions).
std::string pickName(FuzzedDataProvider& in) {
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    if (pick < 160) return pickEvent(in).name;
    if (pick < 230) return "u" + std::to_string(in.ConsumeIntegralInRange<int>(0, 79));
    // Longer than the cache's shared lookup key: copied into a string of its own per call.
    if (pick >= 250) return std::string(257 + in.ConsumeIntegral<uint8_t>(), 'L');
    return in.ConsumeRandomLengthString(24).c_str();
}

std::string pickKey(FuzzedDataProvider& in) {
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    if (pick < 64) return pickEvent(in).beginKey;
    if (pick < 128) return pickEvent(in).overKey;
    return in.ConsumeRandomLengthString(24).c_str();
}

// How the record being reported is reached from its own callbacks. `add` returns whether the
// point went in (by name it is refused: the callback runs under the by-name lock).
struct Self {
    std::function<void()> report;       // always refused: it is under its own report
    std::function<bool(AnaData&)> add;  // may set the point's ts as the model must see it
};

// What one report must deliver, set before the report and checked by the sink. Reports nest
// when a callback reports another record.
struct Expectation {
    const Model* event = nullptr;
    bool engineMerged = false;  // gEngineReply goes in before the last point
    int delivered = 0;
    Self self;
    std::vector<AnaData> addedDuring;  // points a callback added to the record under report
};
std::vector<Expectation*> gExpect;  // innermost last
std::vector<AnaData> gEngineReply;
bool gSinkInstalled = true;
bool gSinkEndsThread = false;  // the next text delivered ends the sink's thread
int gSinkThrows = 0;
bool gSinkThrowsInt = false;  // an exception that is not a std::exception

// What a callback does, once, in the next report that reaches it.
enum class Reentry { kNone, kReportSelf, kAddSelf, kReportOther, kReplaceCallbacks, kWait };
Reentry gReentry = Reentry::kNone;
bool gReentryFromSink = false;

void sink(const std::string& json);
void installEngine();
template <typename Report>
bool reportAndCheck(Model& model, Report report, Self self);

void maybeReenter(bool fromSink) {
    if (gReentry == Reentry::kNone || gReentryFromSink != fromSink) return;
    const Reentry what = gReentry;
    gReentry = Reentry::kNone;
    Expectation& e = *gExpect.back();
    switch (what) {
        case Reentry::kReportSelf:
            e.self.report();
            break;
        case Reentry::kAddSelf: {
            AnaData p{"reentered", 7, 0};
            if (e.self.add && e.self.add(p)) e.addedDuring.push_back(p);
            break;
        }
        case Reentry::kReportOther: {  // a handle of its own, with a sink that does not throw
            const int throws = gSinkThrows;
            const bool ends = gSinkEndsThread;
            gSinkThrows = 0;
            gSinkEndsThread = false;
            Model other{"errInfo", {}};
            fp_analyse_event* h = fp_analyse_create("errInfo");
            fp_analyse_add_int(h, "err_type", 1);
            other.add({"err_type", 1, kUnknownTs});
            reportAndCheck(other, [h] { fp_analyse_report(h); }, Self{[] {}, nullptr});
            gSinkThrows = throws;
            gSinkEndsThread = ends;
            break;
        }
        case Reentry::kReplaceCallbacks:
            FingerprintAnalysis::setReportCb(gSinkInstalled ? sink : nullptr);
            installEngine();
            break;
        case Reentry::kWait:  // refused inside a callback: it would wait for itself
            FingerprintAnalysis::waitForCallbacks();
            break;
        case Reentry::kNone:
            break;
    }
}

// 1: the next text delivered holds the sink (2 while it does) for a few milliseconds, then 3.
std::atomic<int> gSinkHolds{0};

void sink(const std::string& json) {
    if (gSinkHolds.load() == 1) {
        gSinkHolds.store(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        gSinkHolds.store(3);
    }
    CHECK(!gExpect.empty());
    Expectation& e = *gExpect.back();
    ++e.delivered;
    static const std::vector<AnaData> kNone;
    checkText(json, *e.event, e.engineMerged ? gEngineReply : kNone);
    if (gSinkEndsThread) {
        gSinkEndsThread = false;
#if defined(FPA_EMULATE_BIONIC_THREAD_END)
        threadend::End();  // bionic's order, on glibc
#else
        pthread_exit(nullptr);
#endif
    }
    maybeReenter(true);
    if (gSinkThrows > 0) {
        --gSinkThrows;
        if (gSinkThrowsInt) throw 7;
        throw std::runtime_error("sink");
    }
}

void installEngine() {
    if (gEngineReply.empty()) {
        FingerprintAnalysis::setEngineDataCb(nullptr);
        return;
    }
    FingerprintAnalysis::setEngineDataCb([](const std::string& name) {
        CHECK(name == gExpect.back()->event->name);
        maybeReenter(false);
        return gEngineReply;
    });
}

// Runs `report` and checks what it delivered. Returns whether the report went through (the
// sink did not throw); then the model's record holds what callbacks added during the report,
// else the caller's points followed by those, the oldest dropped beyond the bound.
template <typename Report>
bool reportAndCheck(Model& model, Report report, Self self) {
    const bool delivers = !model.points.empty() && isKnown(model.name);
    Expectation e{&model, delivers && !gEngineReply.empty(), 0, std::move(self), {}};
    gExpect.push_back(&e);
    const int throwsBefore = gSinkThrows;
    report();
    gExpect.pop_back();
    CHECK(e.delivered == ((delivers && gSinkInstalled) ? 1 : 0));
    const bool threw = gSinkThrows < throwsBefore;
    if (!threw) model.points.clear();
    for (const AnaData& p : e.addedDuring) model.add(p);
    return !threw;
}

// The by-name cache as the library must hold it.
class CacheModel {
  public:
    Model* find(const std::string& name) {
        const auto entry = entries_.find(name);
        return entry == entries_.end() ? nullptr : &entry->second;
    }
    // The model record a by-name add goes to, or nullptr when the add is refused.
    Model* forAdd(const std::string& name) {
        if (Model* m = find(name)) return m;
        if (!isKnown(name) && unknownNames() >= kMaxUnknownNames) return nullptr;
        return &entries_.emplace(name, Model{name, {}}).first->second;
    }
    // After a report that went through: unknown names leave the cache.
    void reported(const std::string& name) {
        if (!isKnown(name)) entries_.erase(name);
    }
    // The library's cache holds exactly these entries, and the named one these points.
    void check(const std::string& name) const {
        std::lock_guard<std::mutex> lock(FingerprintAnalysis::sDeferredMutex);
        CHECK(FingerprintAnalysis::sDeferredCache.size() == entries_.size());
        const auto entry = FingerprintAnalysis::sDeferredCache.find(name);
        const auto model = entries_.find(name);
        CHECK((entry == FingerprintAnalysis::sDeferredCache.end()) == (model == entries_.end()));
        if (model == entries_.end()) return;
        CHECK(entry->second.data.size() == model->second.points.size());
        CHECK(entry->second.data.size() <= kBound);
        CHECK(entry->second.data.capacity() <= kKeptCapacity ||
              entry->second.data.size() == entry->second.data.capacity());
    }

  private:
    size_t unknownNames() const {
        size_t n = 0;
        for (const auto& entry : entries_) n += !isKnown(entry.first);
        return n;
    }
    std::map<std::string, Model> entries_;
};

struct Handle {
    fp_analyse_event* event = nullptr;
    Model model;
};

void reportHandle(Handle& h) {
    fp_analyse_event* event = h.event;
    const Self self{[event] { fp_analyse_report(event); },
                    [event](AnaData& p) {
                        fp_analyse_add_int(event, p.key.c_str(), std::get<int>(p.value));
                        p.ts = kUnknownTs;  // stamped by the library
                        return true;
                    }};
    reportAndCheck(h.model, [event] { fp_analyse_report(event); }, self);  // freed if it throws
    h.event = nullptr;
}

// A report from a thread-specific key's destructor, after every thread_local destructor of the
// thread.
void reportAtThreadExit() {
    static const pthread_key_t key = [] {
        pthread_key_t k{};
        CHECK(pthread_key_create(&k, [](void*) {
                  fp_analyse_event* h = fp_analyse_create("errInfo");
                  fp_analyse_add_int(h, "err_type", 1);
                  fp_analyse_report(h);
              }) == 0);
        return k;
    }();
    Model model{"errInfo", {}};
    model.add({"err_type", 1, kUnknownTs});
    const int throws = gSinkThrows;
    gSinkThrows = 0;
    reportAndCheck(
            model,
            [] {
                std::thread([] {
                    FingerprintAnalysis event("bootInfo");  // the library used on the thread
                    event.addData({"openHalTime", 1, 1});
                    CHECK(!event.toJson().empty());
                    pthread_setspecific(key, &key);
                }).join();
            },
            Self{[] {}, nullptr});
    gSinkThrows = throws;
}

// The host's logger: what it calls back on the library's lines, for the next few of them.
// The library's rules are the oracle: a report of the record under report and a by-name call
// are refused (the checks of the report and of the cache see nothing change), a handle of the
// logger's own is reported and checked like any other, one level deep, a null argument and a
// throw change nothing.
enum class LoggerCall { kNone, kReportOwn, kAddByName, kRecordByHandle, kNullArgument, kThrow };
LoggerCall gLoggerCall = LoggerCall::kNone;
int gLoggerCallsLeft = 0;

void onLibraryLine(int priority) {
    if (gLoggerCallsLeft == 0) return;
    --gLoggerCallsLeft;
    switch (gLoggerCall) {
        case LoggerCall::kReportOwn:
            if (!gExpect.empty()) gExpect.back()->self.report();
            break;
        case LoggerCall::kAddByName:
            fp_analyse_add_int_deferred("bootInfo", "fromLogger", priority);
            break;
        case LoggerCall::kRecordByHandle: {
            const int throws = gSinkThrows;
            const bool ends = gSinkEndsThread;
            gSinkThrows = 0;
            gSinkEndsThread = false;
            Model own{"errInfo", {}};
            fp_analyse_event* h = fp_analyse_create("errInfo");
            fp_analyse_add_int(h, "err_type", priority);
            own.add({"err_type", priority, kUnknownTs});
            reportAndCheck(own, [h] { fp_analyse_report(h); }, Self{[] {}, nullptr});
            gSinkThrows = throws;
            gSinkEndsThread = ends;
            break;
        }
        case LoggerCall::kNullArgument:
            CHECK(fp_analyse_create(nullptr) == nullptr);
            break;
        case LoggerCall::kThrow:
#if !defined(__arm__) || defined(__ANDROID__)  // Debian's armhf liblog cannot be unwound
            throw std::runtime_error("logger");
#endif
            break;
        case LoggerCall::kNone:
            break;
    }
}

void onLine(int priority, const char* tag) {
    if (tag != nullptr && std::strcmp(tag, "FingerprintAnalysis") == 0) onLibraryLine(priority);
}

// The platform's liblog hands a logger one message struct; Debian's the metadata and the text
// apart.
#if defined(__ANDROID__)
void logger(const __android_log_message* message) { onLine(message->priority, message->tag); }
#else
void logger(const __android_logger_data* data, const char*) { onLine(data->priority, data->tag); }
#endif

// glibc unwinds a thread that ends; Debian's libc++ unwinder cannot take that unwinding, so the
// device-like build (libc++ on glibc) leaves it out. bionic does not unwind at all.
#if defined(_LIBCPP_VERSION) && !defined(FPA_THREAD_END_WITHOUT_UNWIND)
constexpr bool kThreadsMayEndInCallbacks = false;
#else
constexpr bool kThreadsMayEndInCallbacks = true;
#endif

// The report that `body` makes on a thread of its own, whose sink ends it: delivered once.
void reportOnThreadThatEndsInSink(Expectation& e, void* (*body)(void*)) {
    gExpect.push_back(&e);
    gSinkEndsThread = true;
    pthread_t thread;
    CHECK(pthread_create(&thread, nullptr, body, nullptr) == 0);
    CHECK(pthread_join(thread, nullptr) == 0);
    gExpect.pop_back();
    CHECK(e.delivered == 1);
}

// A handle's report on another thread holds the sink while waitForCallbacks runs here, with a
// second wait at once (`contended`: the two serialize) and a fork (`forks`), whose child finds no
// callback running: the waits return only after the sink has, the child's at once.
bool gWaitLeft = true;

extern "C" int __llvm_profile_write_file(void) __attribute__((weak));  // coverage builds only

void waitWhileInSink(bool contended, bool forks) {
    const int throws = gSinkThrows;
    const Reentry reentry = gReentry;
    const bool ends = gSinkEndsThread;
    gSinkThrows = 0;
    gReentry = Reentry::kNone;
    gSinkEndsThread = false;
    Model model{"errInfo", {}};
    model.add({"err_type", 1, kUnknownTs});
    Expectation e{&model, !gEngineReply.empty(), 0, Self{[] {}, nullptr}, {}};
    gExpect.push_back(&e);
    gSinkHolds.store(1);
    std::thread reporter([] {
        fp_analyse_event* h = fp_analyse_create("errInfo");
        fp_analyse_add_int(h, "err_type", 1);
        fp_analyse_report(h);
    });
    while (gSinkHolds.load() == 1) std::this_thread::yield();
    if (forks) {
        const pid_t child = fork();
        if (child == 0) {
            FingerprintAnalysis::waitForCallbacks();
            if (__llvm_profile_write_file != nullptr) __llvm_profile_write_file();
            _exit(0);
        }
        int status = 0;
        CHECK(child > 0 && waitpid(child, &status, 0) == child);
        CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::thread other;
    if (contended) {
        other = std::thread([] {
            FingerprintAnalysis::waitForCallbacks();
            CHECK(gSinkHolds.load() == 3);
        });
    }
    FingerprintAnalysis::waitForCallbacks();
    CHECK(gSinkHolds.load() == 3);
    if (other.joinable()) other.join();
    reporter.join();
    gExpect.pop_back();
    CHECK(e.delivered == 1);
    gSinkHolds.store(0);
    gSinkThrows = throws;
    gReentry = reentry;
    gSinkEndsThread = ends;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger(logger);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    {
        std::lock_guard<std::mutex> lock(FingerprintAnalysis::sDeferredMutex);
        FingerprintAnalysis::sDeferredCache.clear();
    }
    gEngineReply.clear();
    gSinkInstalled = true;
    gSinkThrows = 0;
    gBurstLeft = true;
    gLongLeft = true;
    gThreadLeft = true;
    gFillLeft = true;
    gWaitLeft = true;
    gReentry = Reentry::kNone;
    gSinkEndsThread = false;
    gLoggerCall = LoggerCall::kNone;
    gLoggerCallsLeft = 0;
    FingerprintAnalysis::setReportCb(sink);
    FingerprintAnalysis::setEngineDataCb(nullptr);

    Handle handles[3];
    std::vector<FingerprintAnalysis> objects;
    std::vector<Model> objectModels;
    CacheModel cache;

    for (int op = 0; op < kMaxOperations && in.remaining_bytes() > 0; ++op) {
        switch (in.ConsumeIntegralInRange<int>(0, 18)) {
            case 0: {  // create a handle (a live one is reported first, as a host must)
                Handle& h = handles[in.ConsumeIntegralInRange<int>(0, 2)];
                if (h.event) reportHandle(h);
                const std::string name = pickName(in);
                h.event = fp_analyse_create(name.c_str());
                h.model = Model{name, {}};
                break;
            }
            case 1: {  // add to a handle (a null one stays silent)
                Handle& h = handles[in.ConsumeIntegralInRange<int>(0, 2)];
                const std::string key = pickKey(in);
                AnaData p{key, in.ConsumeIntegral<int>(), kUnknownTs};
                if (in.ConsumeBool()) {
                    fp_analyse_add_int(h.event, key.c_str(), std::get<int>(p.value));
                } else {
                    p.value = std::string(in.ConsumeRandomLengthString(16).c_str());
                    fp_analyse_add_str(h.event, key.c_str(),
                                       std::get<std::string>(p.value).c_str());
                }
                if (h.event) h.model.add(p);
                break;
            }
            case 2: {  // report a handle, or a null one
                Handle& h = handles[in.ConsumeIntegralInRange<int>(0, 2)];
                if (h.event) {
                    reportHandle(h);
                } else {
                    fp_analyse_report(nullptr);
                }
                break;
            }
            case 3: {  // add by name, sometimes a burst that crosses the bound
                const std::string name = pickName(in);
                const std::string key = pickKey(in);
                // A burst fills the record to just past the bound: every add beyond it moves
                // all the points, so crossing by more would only slow the run.
                const Model* before = cache.find(name);
                const int count =
                        takeBurst(in)
                                ? static_cast<int>(kBound - (before ? before->points.size() : 0)) +
                                          in.ConsumeIntegralInRange<int>(-2, 4)
                                : 1;
                // A burst goes mostly through the class interface: the same cache, and no
                // clock read and C string copy per point, which would dominate the run.
                for (int i = 0; i < count; ++i) {
                    Model* model = cache.forAdd(name);
                    if (i + 1 < count) {
                        const AnaData p{key, i, i};
                        FingerprintAnalysis::addDataToEvent(name, p);
                        if (model) model->add(p);
                    } else if (in.ConsumeBool()) {
                        fp_analyse_add_str_deferred(name.c_str(), key.c_str(), key.c_str());
                        if (model) model->add({key, key, kUnknownTs});
                    } else {
                        fp_analyse_add_int_deferred(name.c_str(), key.c_str(), i);
                        if (model) model->add({key, i, kUnknownTs});
                    }
                }
                cache.check(name);
                break;
            }
            case 4: {  // report by name, through C or the class
                const std::string name = pickName(in);
                const bool viaClass = in.ConsumeBool();
                Model* model = cache.find(name);
                Model none{name, {}};
                // From a callback, under the by-name lock: both refused.
                const Self self{[&name] { FingerprintAnalysis::reportEventData(name); },
                                [&name](AnaData& p) {
                                    fp_analyse_add_int_deferred(name.c_str(), p.key.c_str(), 1);
                                    return false;
                                }};
                const bool through = reportAndCheck(
                        model ? *model : none,
                        [&] {
                            if (!viaClass) return fp_analyse_report_deferred(name.c_str());
                            try {
                                FingerprintAnalysis::reportEventData(name);
                            } catch (...) {
                            }
                        },
                        self);
                if (model && through) cache.reported(name);
                cache.check(name);
                break;
            }
            case 5: {  // a class-interface event, whose strings may hold NUL
                objects.emplace_back(in.ConsumeBool() ? pickName(in)
                                                      : in.ConsumeRandomLengthString(24));
                objectModels.push_back(Model{objects.back().eventName, {}});
                break;
            }
            case 6: {  // add to a class-interface event, with the caller's own timestamp
                if (objects.empty()) break;
                const size_t i = in.ConsumeIntegralInRange<size_t>(0, objects.size() - 1);
                AnaData p{in.ConsumeRandomLengthString(24), in.ConsumeIntegral<int>(),
                          in.ConsumeIntegral<int64_t>()};
                if (p.ts == kUnknownTs) p.ts = 0;
                const bool isLong = in.ConsumeBool() && takeLong(in);
                if (isLong) {
                    p.value = longRun(in);
                } else if (in.ConsumeBool()) {
                    p.value = in.ConsumeRandomLengthString(16);
                }
                const int count = !isLong && takeBurst(in)
                                          ? static_cast<int>(kBound - objects[i].data.size()) +
                                                    in.ConsumeIntegralInRange<int>(-2, 4)
                                          : 1;
                for (int k = 0; k < count; ++k) {
                    objects[i].addData(p);
                    objectModels[i].add(p);
                }
                CHECK(objects[i].data.size() == objectModels[i].points.size());
                break;
            }
            case 7: {  // report a class-interface event; a throwing sink leaves its points
                if (objects.empty()) break;
                const size_t i = in.ConsumeIntegralInRange<size_t>(0, objects.size() - 1);
                FingerprintAnalysis& object = objects[i];
                const Self self{[&object] { object.reportData(); },
                                [&object](AnaData& p) {
                                    object.addData(p);
                                    return true;
                                }};
                reportAndCheck(
                        objectModels[i],
                        [&object] {
                            try {
                                object.reportData();
                            } catch (...) {
                            }
                        },
                        self);
                CHECK(objects[i].data.size() == objectModels[i].points.size());
                CHECK(objects[i].data.capacity() <= kKeptCapacity ||
                      objects[i].data.size() == objects[i].data.capacity());
                break;
            }
            case 8: {  // the whole text of a class-interface event, any bytes in it
                if (objects.empty()) break;
                const size_t i = in.ConsumeIntegralInRange<size_t>(0, objects.size() - 1);
                checkText(objects[i].toJson(), objectModels[i], {});
                break;
            }
            case 9: {  // change the engine's reply, sometimes far past the bound
                gEngineReply.clear();
                const uint8_t what = in.ConsumeIntegral<uint8_t>();
                const int count = what < 8 && takeBurst(in) ? 300 : what % 4;
                for (int k = 0; k < count; ++k) {
                    gEngineReply.push_back({k < 4 ? in.ConsumeRandomLengthString(16) : "engine",
                                            in.ConsumeIntegral<int>(), k});
                }
                installEngine();
                break;
            }
            case 10: {  // the sink: installed or not, throwing for the next reports or not
                if (in.ConsumeBool()) {
                    gSinkInstalled = !gSinkInstalled;
                    FingerprintAnalysis::setReportCb(gSinkInstalled ? sink : nullptr);
                } else {
                    gSinkThrows = in.ConsumeIntegralInRange<int>(0, 3);
                    gSinkThrowsInt = in.ConsumeBool();
                }
                break;
            }
            case 11: {  // a callback of the next report re-enters the library
                gReentry = static_cast<Reentry>(in.ConsumeIntegralInRange<int>(1, 5));
                gReentryFromSink = in.ConsumeBool();
                break;
            }
            case 12: {  // unknown names by name until the cache refuses them: rare, it costs
                if (!gFillLeft || in.ConsumeIntegral<uint8_t>() >= 16) break;
                gFillLeft = false;
                const int first = in.ConsumeIntegralInRange<int>(0, 79);
                for (int k = 0; k < 66; ++k) {
                    const std::string name = "u" + std::to_string((first + k) % 80);
                    Model* model = cache.forAdd(name);
                    const AnaData p{"k", k, k};
                    FingerprintAnalysis::addDataToEvent(name, p);
                    if (model) model->add(p);
                    cache.check(name);
                }
                break;
            }
            case 13: {  // null arguments change nothing
                fp_analyse_event* h = handles[in.ConsumeIntegralInRange<int>(0, 2)].event;
                CHECK(fp_analyse_create(nullptr) == nullptr);
                fp_analyse_add_int(h, nullptr, 1);
                fp_analyse_add_str(h, "k", nullptr);
                fp_analyse_add_int_deferred(nullptr, "k", 1);
                fp_analyse_add_str_deferred("bootInfo", nullptr, "v");
                fp_analyse_report_deferred(nullptr);
                cache.check("bootInfo");
                break;
            }
            case 14: {  // a report from a thread's exit
                // Rare, and once an input: a thread costs.
                if (gThreadLeft && in.ConsumeIntegral<uint8_t>() < 32) reportAtThreadExit();
                gThreadLeft = false;
                break;
            }
            case 15: {  // the host's logger calls back on the next lines
                gLoggerCall = static_cast<LoggerCall>(in.ConsumeIntegralInRange<int>(0, 5));
                gLoggerCallsLeft = in.ConsumeIntegralInRange<int>(1, 4);
                break;
            }
            case 16: {  // a by-name report on a thread that ends in the sink: the caller's points
                // stay (where the end unwinds; bionic's loses them, the record keeps what
                // callbacks added), and the cache's lock is free again. Once an input: a thread
                // costs.
                if (!kThreadsMayEndInCallbacks || !gThreadLeft || !gSinkInstalled) break;
                gThreadLeft = false;
                const std::string name = pickEvent(in).name;
                Model* model = cache.forAdd(name);
                const AnaData p{"k", 1, 1};
                FingerprintAnalysis::addDataToEvent(name, p);
                model->add(p);
                Expectation e{model, !gEngineReply.empty(), 0, Self{[] {}, nullptr}, {}};
                static std::string sName;
                sName = name;
                reportOnThreadThatEndsInSink(e, [](void*) -> void* {
                    fp_analyse_report_deferred(sName.c_str());
                    CHECK(false);  // the sink ended the thread
                    return nullptr;
                });
#if defined(FPA_THREAD_END_WITHOUT_UNWIND)
                model->points.clear();
                for (const AnaData& added : e.addedDuring) model->add(added);
#endif
                cache.check(name);
                break;
            }
            case 17: {  // waits while a report on another thread is in the sink: rare, it costs
                if (!gWaitLeft || !gSinkInstalled || in.ConsumeIntegral<uint8_t>() >= 32) break;
                gWaitLeft = false;
                const bool contended = in.ConsumeBool();
                waitWhileInSink(contended, in.ConsumeBool());
                break;
            }
            case 18: {  // a handle's report on a thread that ends in the sink: its points go
                // with it, counted as lost. Once an input: a thread costs.
                if (!kThreadsMayEndInCallbacks || !gThreadLeft || !gSinkInstalled) break;
                gThreadLeft = false;
                Model model{pickEvent(in).name, {}};
                model.add({"k", 1, kUnknownTs});
                Expectation e{&model, !gEngineReply.empty(), 0, Self{[] {}, nullptr}, {}};
                static std::string sEvent;
                sEvent = model.name;
                const uint64_t lostBefore = fp_analyse_loss_count(FP_ANALYSE_LOSS_THREAD_ENDED);
                reportOnThreadThatEndsInSink(e, [](void*) -> void* {
                    fp_analyse_event* h = fp_analyse_create(sEvent.c_str());
                    fp_analyse_add_int(h, "k", 1);
                    fp_analyse_report(h);
                    CHECK(false);  // the sink ended the thread
                    return nullptr;
                });
                CHECK(fp_analyse_loss_count(FP_ANALYSE_LOSS_THREAD_ENDED) == lostBefore + 1);
                break;
            }
        }
    }
    gSinkThrows = 0;
    gReentry = Reentry::kNone;
    gLoggerCall = LoggerCall::kNone;
    for (Handle& h : handles) {
        if (h.event) reportHandle(h);
    }
    // What the library lost only grows; a wait with no report running on another thread returns
    // at once. Neither reads the input, so the seeds keep their meaning.
    static uint64_t lossSeen[FP_ANALYSE_LOSS_REASONS];
    for (unsigned r = 0; r < FP_ANALYSE_LOSS_REASONS; ++r) {
        const uint64_t now = fp_analyse_loss_count(r);
        CHECK(now >= lossSeen[r]);
        lossSeen[r] = now;
    }
    CHECK(fp_analyse_loss_count(FP_ANALYSE_LOSS_REASONS) == 0);
    FingerprintAnalysis::waitForCallbacks();
    return 0;
}
