// The C interface: turns C strings into points stamped with the boot-time clock and hands
// them to the class. No lock here; a handle is used by one thread at a time.
#include "fp_analyse_c.h"

#include <time.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <string>
#include <utility>

#include "FingerprintAnalysis.h"
#include "log.h"
#include "thread_state.h"

using aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;
using aidl::vendor::tesk::hardware::biometrics::fingerprint::FingerprintAnalysis;
using aidl::vendor::tesk::hardware::biometrics::fingerprint::Visible;
namespace detail = aidl::vendor::tesk::hardware::biometrics::fingerprint::detail;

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

// Runs a C function's body: nothing may leave a C function, so an exception from a callback or
// a failed allocation is logged and the call is ignored.
template <typename Body>
void guarded(const char* function, Body body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        FPA_LOGE("%s: exception: %s, call ignored", function, Visible(e.what()).c_str());
    } catch (...) {
        FPA_LOGE("%s: exception: %s, call ignored", function, "unknown");
    }
}

// The by-name adds copy the event name into a buffer the thread keeps, so a name longer than
// the small-string size costs no allocation per add. A longer name than the buffer holds gets a
// string of its own, so that no thread keeps more; so does a call that finds the buffer in use
// (made from a log sink while an add of this thread is logging) or gone (at thread exit).
class EventName {
  public:
    explicit EventName(const char* eventName) {
        const size_t length = std::strlen(eventName);
        detail::ThreadState& state = detail::threadState();  // one thread-local lookup per call
        std::string* buffer = nullptr;
        if (!state.nameBusy && length <= detail::kNameCapacity) {
            buffer = detail::threadNameBuffer(state);
        }
        if (buffer == nullptr) {
            own_.assign(eventName, length);
            return;
        }
        buffer->assign(eventName, length);  // within its capacity: no allocation
        state.nameBusy = true;
        state_ = &state;
        buffer_ = buffer;
    }
    ~EventName() {
        if (state_ != nullptr) state_->nameBusy = false;
    }
    EventName(const EventName&) = delete;
    EventName& operator=(const EventName&) = delete;

    const std::string& get() const { return buffer_ != nullptr ? *buffer_ : own_; }

  private:
    std::string own_;
    detail::ThreadState* state_ = nullptr;  // set while the name is in this thread's buffer
    const std::string* buffer_ = nullptr;
};

}  // namespace

extern "C" {

fp_analyse_event* fp_analyse_create(const char* eventName) noexcept {
    fp_analyse_event* event = nullptr;
    if (anyNull(__func__, {eventName})) return event;
    guarded(__func__, [&] {
        event = reinterpret_cast<fp_analyse_event*>(new FingerprintAnalysis(eventName));
    });
    return event;
}

void fp_analyse_add_int(fp_analyse_event* event, const char* key, int value) noexcept {
    if (event == nullptr || anyNull(__func__, {key})) return;
    guarded(__func__, [&] { record(event)->addData(stampedPoint(key, value)); });
}

void fp_analyse_add_str(fp_analyse_event* event, const char* key, const char* value) noexcept {
    if (event == nullptr || anyNull(__func__, {key, value})) return;
    guarded(__func__, [&] { record(event)->addData(stampedPoint(key, std::string(value))); });
}

void fp_analyse_report(fp_analyse_event* event) noexcept {
    if (event == nullptr) return;
    FingerprintAnalysis* analysis = record(event);
    // From a callback of this very handle's report: the running report frees it.
    if (detail::refuseOwnReport(analysis, __func__)) return;
    guarded(__func__, [&] { analysis->reportData(); });
    delete analysis;  // freed whatever the report did
}

void fp_analyse_add_int_deferred(const char* eventName, const char* key, int value) noexcept {
    if (anyNull(__func__, {eventName, key})) return;
    guarded(__func__, [&] {
        const EventName name(eventName);
        FingerprintAnalysis::addDataToEvent(name.get(), stampedPoint(key, value));
    });
}

void fp_analyse_add_str_deferred(const char* eventName, const char* key,
                                 const char* value) noexcept {
    if (anyNull(__func__, {eventName, key, value})) return;
    guarded(__func__, [&] {
        const EventName name(eventName);
        FingerprintAnalysis::addDataToEvent(name.get(), stampedPoint(key, std::string(value)));
    });
}

void fp_analyse_report_deferred(const char* eventName) noexcept {
    if (anyNull(__func__, {eventName})) return;
    guarded(__func__, [&] { FingerprintAnalysis::reportEventData(eventName); });
}

}  // extern "C"
