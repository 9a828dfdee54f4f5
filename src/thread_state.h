// What the library keeps for each thread: a few flags and the records in use on it, nothing on
// the heap and no thread-specific key. The state is trivially destructible, so it stays
// readable through the whole of a thread's exit, and of exit() on the main thread, which
// destroys the main thread's thread_local objects before it runs atexit handlers; and a thread
// that used the library may exit at any moment, also after the library was unloaded.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "thread_end.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint {

class FingerprintAnalysis;

namespace detail {

// A record in use on this thread (being reported, or logging its overflow), innermost first.
struct RecordFrame {
    const FingerprintAnalysis* record;
    const RecordFrame* outer;
};

struct ThreadState {
    bool holdsDeferredLock = false;  // this thread holds sDeferredMutex
    bool refusalLogged = false;      // a by-name call was refused since the lock was taken
    uint8_t logDepth = 0;            // the host's logger is running for one of the library's lines
    uint8_t inCallable = 0;          // a setter is copying or destroying a host callable
    uint16_t uses[2] = {0, 0};       // this thread's reports using callables, by epoch parity
    const RecordFrame* inUse = nullptr;
    std::atomic<uint32_t>* useCounts =
            nullptr;  // the stripe it counts its uses in, once it has one
};

static_assert(std::is_trivially_destructible_v<ThreadState>,
              "the state must outlive every destructor that may call the library");

// The state of each thread. Inline, so that every file reaches it without a call: a
// constant-initialized thread_local needs no initialization check.
inline thread_local ThreadState tThreadState;

// This thread's state: one lookup of the thread-local per call.
inline ThreadState& threadState() { return tThreadState; }

// Marks a record as in use on this thread for the object's lifetime.
class RecordInUse {
  public:
    RecordInUse(ThreadState& state, const FingerprintAnalysis* record)
        : state_(state), frame_{record, state.inUse} {
        state_.inUse = &frame_;
    }
    ~RecordInUse() { state_.inUse = frame_.outer; }
    RecordInUse(const RecordInUse&) = delete;
    RecordInUse& operator=(const RecordInUse&) = delete;

  private:
    ThreadState& state_;
    const RecordFrame frame_;
};

// Where a thread ends without unwinding (bionic), a cleanup handler stands in for the
// destructors that would have run: it puts this thread's state back as it was when the guard
// was made, so that the key destructors that run after it find the thread outside the library,
// and releases `held`, a lock taken just after. Elsewhere the destructors do both.
#if defined(FPA_THREAD_END_WITHOUT_UNWIND)
class AtThreadEnd {
  public:
    AtThreadEnd(ThreadState& state, std::mutex* held) : state_(state), saved_(state), held_(held) {
        __pthread_cleanup_push(&cleanup_, &AtThreadEnd::restore, this);
    }
    ~AtThreadEnd() { __pthread_cleanup_pop(&cleanup_, 0); }
    AtThreadEnd(const AtThreadEnd&) = delete;
    AtThreadEnd& operator=(const AtThreadEnd&) = delete;

  private:
    static void restore(void* guard) {
        auto* self = static_cast<AtThreadEnd*>(guard);
        self->state_ = self->saved_;
        if (self->held_ != nullptr) self->held_->unlock();
    }
    ThreadState& state_;
    const ThreadState saved_;
    std::mutex* const held_;
    __pthread_cleanup_t cleanup_;
};
#else
class AtThreadEnd {
  public:
    AtThreadEnd(ThreadState&, std::mutex*) {}
};
#endif

// Whether `record` is in use on this thread: then a report of it is refused and logged as
// `function`'s. A report from a callback (the host's logger included) would empty the points
// under the running report or overflow, and fp_analyse_report would free the handle it uses.
bool refuseOwnReport(const FingerprintAnalysis* record, const char* function);

}  // namespace detail
}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint
