// The C interface: turns C strings into points stamped with the boot-time clock and hands
// them to the class. No lock here; a handle is used by one thread at a time.
#include "fp_analyse_c.h"

#include <time.h>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "FingerprintAnalysis.h"
#include "by_name.h"
#include "log.h"
#include "losses.h"
#include "thread_end.h"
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
            FPA_LOG_REFUSAL("%s: null argument, call ignored", function);
            detail::countLoss(FP_ANALYSE_LOSS_NULL_ARGUMENT);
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

// The what() of a taken exception, or null for one of another type; valid while `e` holds it.
// `outOfMemory` tells a failed allocation from a callback's own exception.
const char* whatOf(const std::exception_ptr& e, bool& outOfMemory) {
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc& failed) {
        outOfMemory = true;
        return failed.what();
    } catch (const std::exception& standard) {
        return standard.what();
    } catch (...) {
        return nullptr;
    }
}

// Runs a C function's body: nothing may leave a C function, so an exception from a callback or
// a failed allocation is logged and the call is ignored. Only the thread's own end (a callback
// that calls pthread_exit, or a cancellation) passes, as it must; and inside a catch handler of
// the host's, an exception that is not a standard one (see takeException).
template <typename Body>
void guarded(const char* function, Body body) {
    const std::exception_ptr failure = detail::takeException(body);
    if (failure == nullptr) return;
    bool outOfMemory = false;
    const char* what = whatOf(failure, outOfMemory);
    detail::countLoss(outOfMemory ? FP_ANALYSE_LOSS_NO_MEMORY : FP_ANALYSE_LOSS_CALLBACK_THREW);
    FPA_LOG_REFUSAL("%s: exception: %s, call ignored", function,
                    what != nullptr ? Visible(what).c_str() : "unknown");
}

// What a handle held when fp_analyse_report does not return: the thread's end in a callback
// (its points go with the freed handle, or with the abandoned one where the end does not
// unwind), or an exception the call cannot contain (one not a standard exception, inside the
// host's own catch handler), which gives the call up.
class LostOnUnwind {
  public:
    explicit LostOnUnwind(const FingerprintAnalysis& record) : record_(record) {
#if defined(FPA_THREAD_END_WITHOUT_UNWIND)
        __pthread_cleanup_push(&cleanup_, &LostOnUnwind::atThreadEnd, this);
#endif
    }
    ~LostOnUnwind() {
        if (!armed_) return;
#if defined(FPA_THREAD_END_WITHOUT_UNWIND)
        __pthread_cleanup_pop(&cleanup_, 0);
#endif
        // Only inside a host's catch handler does a C++ exception pass the call (outside one,
        // a thread's end that a catch passed on counts as uncaught too).
        if (detail::handlingAnException() && std::uncaught_exceptions() > 0) {
            detail::countLoss(FP_ANALYSE_LOSS_CALLBACK_THREW);
        } else {
            lost(record_);
        }
    }
    LostOnUnwind(const LostOnUnwind&) = delete;
    LostOnUnwind& operator=(const LostOnUnwind&) = delete;
    void dismiss() {
        armed_ = false;
#if defined(FPA_THREAD_END_WITHOUT_UNWIND)
        __pthread_cleanup_pop(&cleanup_, 0);
#endif
    }

  private:
    static void lost(const FingerprintAnalysis& record) {
        if (!record.data.empty()) {
            detail::countLoss(FP_ANALYSE_LOSS_THREAD_ENDED, record.data.size());
        }
    }
#if defined(FPA_THREAD_END_WITHOUT_UNWIND)
    static void atThreadEnd(void* self) { lost(static_cast<LostOnUnwind*>(self)->record_); }
    __pthread_cleanup_t cleanup_;
#endif
    const FingerprintAnalysis& record_;
    bool armed_ = true;
};

}  // namespace

extern "C" {

fp_analyse_event* fp_analyse_create(const char* eventName) {
    fp_analyse_event* event = nullptr;
    if (anyNull(__func__, {eventName})) return event;
    guarded(__func__, [&] {
        event = reinterpret_cast<fp_analyse_event*>(new FingerprintAnalysis(eventName));
    });
    return event;
}

void fp_analyse_add_int(fp_analyse_event* event, const char* key, int value) {
    if (event == nullptr || anyNull(__func__, {key})) return;
    guarded(__func__, [&] { record(event)->addData(stampedPoint(key, value)); });
}

void fp_analyse_add_str(fp_analyse_event* event, const char* key, const char* value) {
    if (event == nullptr || anyNull(__func__, {key, value})) return;
    guarded(__func__, [&] { record(event)->addData(stampedPoint(key, std::string(value))); });
}

void fp_analyse_report(fp_analyse_event* event) {
    if (event == nullptr) return;
    FingerprintAnalysis* analysis = record(event);
    // From a callback of this very handle's report, or the logger on one of its lines: the
    // running call frees it, or uses it still.
    if (detail::refuseOwnReport(analysis, __func__)) return;
    // Freed whatever the report did, a thread that ends in a callback included.
    const std::unique_ptr<FingerprintAnalysis> owned(analysis);
    LostOnUnwind lostOnUnwind(*analysis);
    bool reported = false;
    guarded(__func__, [&] {
        analysis->reportData();
        reported = true;
    });
    lostOnUnwind.dismiss();
    // Points a callback added during the report would be the record's next report's; it has
    // none. (After a throw the record holds the caller's points, given up with the call.)
    if (reported && !analysis->data.empty()) {
        detail::countLoss(FP_ANALYSE_LOSS_UNDER_REPORT, analysis->data.size());
        FPA_LOGE("reportData event: %s, %zu points added during the report lost",
                 Visible(analysis->eventName).c_str(), analysis->data.size());
    }
}

void fp_analyse_add_int_deferred(const char* eventName, const char* key, int value) {
    if (anyNull(__func__, {eventName, key})) return;
    guarded(__func__, [&, function = __func__] {
        detail::addDataToEvent(eventName, stampedPoint(key, value), function);
    });
}

void fp_analyse_add_str_deferred(const char* eventName, const char* key, const char* value) {
    if (anyNull(__func__, {eventName, key, value})) return;
    guarded(__func__, [&, function = __func__] {
        detail::addDataToEvent(eventName, stampedPoint(key, std::string(value)), function);
    });
}

void fp_analyse_report_deferred(const char* eventName) {
    if (anyNull(__func__, {eventName})) return;
    guarded(__func__, [&, function = __func__] { detail::reportEventData(eventName, function); });
}

}  // extern "C"
