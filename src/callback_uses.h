// The uses of the callables a report reads from the slots, and the wait for those that left a
// slot (FingerprintAnalysis::waitForCallbacks). A use runs from the report's first read of a slot
// to the release of its last copy, so that a host may unload the code behind a callable once it
// has emptied the slot and waited. Uses are counted by the parity of an epoch that each wait
// advances under sCallbackMutex: a wait drains the parity it leaves, while uses that begin after
// it count under the other, so reports on other threads cannot starve it. The counts are striped
// by thread, each stripe on a cache line of its own, so that reports on different threads do not
// contend for one counter inside sCallbackMutex. Everything here is atomics and futex words:
// constant-initialized and trivially destructible.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "thread_end.h"
#include "thread_state.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint {

struct AnaData;

namespace detail {

extern std::atomic<uint32_t> gEpoch;

// Uses begun in each parity and not yet ended, of the threads that share the stripe.
struct alignas(64) UseStripe {
    std::atomic<uint32_t> active[2];
};
constexpr unsigned kUseStripes = 16;
extern UseStripe gUseStripes[kUseStripes];

// This thread's stripe's counts, given at its first use.
std::atomic<uint32_t>* assignStripe(ThreadState& state) noexcept;
// Wakes a wait whose parity a use of a stripe just left.
void wakeWaiter() noexcept;

// One report's use of the callables it reads. A by-name report holds sDeferredMutex from before
// its first read to after its last copy is gone, so it is not counted: a wait takes that lock
// once instead, which costs such reports nothing.
class CallbackUse {
  public:
    explicit CallbackUse(ThreadState& state) : state_(state) {}
    ~CallbackUse() {
        if (begun_) end();
    }
    CallbackUse(const CallbackUse&) = delete;
    CallbackUse& operator=(const CallbackUse&) = delete;

    // Under sCallbackMutex, before the report's first slot is copied.
    void begin() noexcept {
        begun_ = true;
        if (!state_.holdsDeferredLock) {
            parity_ = static_cast<uint8_t>(gEpoch.load(std::memory_order_relaxed) & 1);
            std::atomic<uint32_t>* counts =
                    state_.useCounts != nullptr ? state_.useCounts : assignStripe(state_);
            counts[parity_].fetch_add(1, std::memory_order_relaxed);
            ++state_.uses[parity_];
        }
#if defined(FPA_THREAD_END_WITHOUT_UNWIND)
        __pthread_cleanup_push(&cleanup_, &CallbackUse::atThreadEnd, this);
#endif
    }

    // Where a thread ends without unwinding, what the report held is lost with it: the points
    // under report less the engine's.
    void losesOnThreadEnd([[maybe_unused]] const std::vector<AnaData>* points,
                          [[maybe_unused]] const size_t* merged) noexcept {
#if defined(FPA_THREAD_END_WITHOUT_UNWIND)
        points_ = points;
        merged_ = merged;
#endif
    }

  private:
    static constexpr uint8_t kNone = 2;  // not counted: a by-name report's

    static void release(ThreadState& state, unsigned parity) noexcept {
        if (parity == kNone) return;
        --state.uses[parity];
        if (state.useCounts[parity].fetch_sub(1) == 1 && (gEpoch.load() & 1) != parity) {
            wakeWaiter();
        }
    }
    void end() noexcept {
#if defined(FPA_THREAD_END_WITHOUT_UNWIND)
        __pthread_cleanup_pop(&cleanup_, 0);
#endif
        release(state_, parity_);
    }
#if defined(FPA_THREAD_END_WITHOUT_UNWIND)
    static void atThreadEnd(void* use);
    const std::vector<AnaData>* points_ = nullptr;
    const size_t* merged_ = nullptr;
    __pthread_cleanup_t cleanup_;
#endif

    ThreadState& state_;
    bool begun_ = false;
    uint8_t parity_ = kNone;
};

// Marks the thread as running a callable's copy or destructor for a setter.
class InHostCallable {
  public:
    explicit InHostCallable(ThreadState& state) : state_(state) { ++state_.inCallable; }
    ~InHostCallable() { --state_.inCallable; }
    InHostCallable(const InHostCallable&) = delete;
    InHostCallable& operator=(const InHostCallable&) = delete;

  private:
    ThreadState& state_;
};

// Whether this thread runs host code on the library's behalf: a report's callback, the host's
// logger on one of the library's lines, a callable's copy or destruction, or a by-name report's
// lock. A wait there could wait for itself.
inline bool insideHostCode(const ThreadState& state) {
    return state.uses[0] + state.uses[1] > 0 || state.inCallable > 0 || state.logDepth > 0 ||
           state.holdsDeferredLock;
}

// Returns once every use begun before the call has ended on every other thread.
void waitForUses();

}  // namespace detail
}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint
