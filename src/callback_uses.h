// The uses of the callables a report reads from the slots, and the wait for those that left a
// slot (FingerprintAnalysis::waitForCallbacks). A use runs from the report's first read of a slot
// to the release of its last copy, so that a host may unload the code behind a callable once it
// has emptied the slot and waited. Uses are counted by the parity of an epoch that each wait
// advances under sCallbackMutex: a wait drains the parity it leaves, while uses that begin after
// it count under the other, so reports on other threads cannot starve it. Everything here is
// atomics and futex words: constant-initialized and trivially destructible.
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
extern std::atomic<uint32_t> gActive[2];  // uses begun in each parity, not yet ended

// Wakes a wait whose parity the last use of `parity` just left.
void wakeWaiter(unsigned parity) noexcept;

// One report's use of the callables it reads; begun under sCallbackMutex by the first read.
class CallbackUse {
  public:
    explicit CallbackUse(ThreadState& state) : state_(state) {}
    ~CallbackUse() {
        if (parity_ != kNone) end();
    }
    CallbackUse(const CallbackUse&) = delete;
    CallbackUse& operator=(const CallbackUse&) = delete;

    // Under sCallbackMutex, before a slot is copied.
    void begin() noexcept {
        if (parity_ != kNone) return;
        parity_ = static_cast<uint8_t>(gEpoch.load(std::memory_order_relaxed) & 1);
        gActive[parity_].fetch_add(1, std::memory_order_relaxed);
        ++state_.uses[parity_];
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
    static constexpr uint8_t kNone = 2;

    static void release(ThreadState& state, unsigned parity) noexcept {
        --state.uses[parity];
        if (gActive[parity].fetch_sub(1) == 1 && (gEpoch.load() & 1) != parity) {
            wakeWaiter(parity);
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
