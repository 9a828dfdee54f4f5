// The C interface: turns C strings into points stamped with the boot-time clock and hands
// them to the class. No lock here; a handle is used by one thread at a time.
#include "fp_analyse_c.h"

#include <time.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "FingerprintAnalysis.h"
#include "log.h"

using aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;
using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;

namespace {

// Nanoseconds since boot, suspend included. A failing clock leaves the zeroed time: 0.
int64_t nowBootNs() {
    struct timespec now = {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

FingerprintAnalysis* record(fp_analyse_event* event) {
    return reinterpret_cast<FingerprintAnalysis*>(event);
}

bool anyNull(const char* function, std::initializer_list<const char*> args) {
    for (const char* arg : args) {
        if (arg == nullptr) {
            FPA_LOGE("%s: null argument, call ignored", function);
            return true;
        }
    }
    return false;
}

// The clock is read after the strings are copied, so the stamp is as late as possible.
template <typename Value>
AnaData stampedPoint(const char* key, Value value) {
    AnaData point{key, std::move(value)};
    point.ts = nowBootNs();
    return point;
}

// The by-name adds copy the event name here: the buffer is reused, so a name longer than the
// small-string size costs no allocation per add. addDataToEvent runs no callback, so nothing
// can re-enter while it is in use.
std::string& eventNameBuffer(const char* eventName) {
    thread_local std::string name;
    name.assign(eventName);
    return name;
}

}  // namespace

extern "C" {

fp_analyse_event* fp_analyse_create(const char* eventName) noexcept {
    if (anyNull(__func__, {eventName})) return nullptr;
    return reinterpret_cast<fp_analyse_event*>(new FingerprintAnalysis(eventName));
}

void fp_analyse_add_int(fp_analyse_event* event, const char* key, int value) noexcept {
    if (event == nullptr || anyNull(__func__, {key})) return;
    record(event)->addData(stampedPoint(key, value));
}

void fp_analyse_add_str(fp_analyse_event* event, const char* key, const char* value) noexcept {
    if (event == nullptr || anyNull(__func__, {key, value})) return;
    record(event)->addData(stampedPoint(key, std::string(value)));
}

void fp_analyse_report(fp_analyse_event* event) noexcept {
    if (event == nullptr) return;
    FingerprintAnalysis* analysis = record(event);
    analysis->reportData();
    delete analysis;
}

void fp_analyse_add_int_deferred(const char* eventName, const char* key, int value) noexcept {
    if (anyNull(__func__, {eventName, key})) return;
    const std::string& name = eventNameBuffer(eventName);
    FingerprintAnalysis::addDataToEvent(name, stampedPoint(key, value));
}

void fp_analyse_add_str_deferred(const char* eventName, const char* key,
                                 const char* value) noexcept {
    if (anyNull(__func__, {eventName, key, value})) return;
    const std::string& name = eventNameBuffer(eventName);
    FingerprintAnalysis::addDataToEvent(name, stampedPoint(key, std::string(value)));
}

void fp_analyse_report_deferred(const char* eventName) noexcept {
    if (anyNull(__func__, {eventName})) return;
    FingerprintAnalysis::reportEventData(eventName);
}

}  // extern "C"
