#include "callback_uses.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <mutex>

#include "FingerprintAnalysis.h"
#include "log.h"
#include "losses.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::detail {

std::atomic<uint32_t> gEpoch{0};
UseStripe gUseStripes[kUseStripes];

namespace {

// Bumped by every use that ends in a parity being drained: the word a wait sleeps on.
std::atomic<uint32_t> gWakes{0};
std::atomic<uint32_t> gNextStripe{0};

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                      std::atomic<uint32_t>::is_always_lock_free,
              "the counts are futex words");

// Waits serialize, so that each drains the parity it left while new uses count under the other.
// 0 free, 1 taken, 2 taken with threads waiting for it.
std::atomic<uint32_t> gWaitLock{0};

long futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

void lockWaits() {
    uint32_t seen = 0;
    if (gWaitLock.compare_exchange_strong(seen, 1)) return;
    if (seen != 2) seen = gWaitLock.exchange(2);
    while (seen != 0) {
        futex(&gWaitLock, FUTEX_WAIT_PRIVATE, 2, nullptr);
        seen = gWaitLock.exchange(2);
    }
}

void unlockWaits() {
    if (gWaitLock.exchange(0) == 2) futex(&gWaitLock, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

// Held for one wait; released also when the thread ends in the logger on the wait's line.
class WaitsLocked {
  public:
    WaitsLocked() { lockWaits(); }
    ~WaitsLocked() { unlockWaits(); }
    WaitsLocked(const WaitsLocked&) = delete;
    WaitsLocked& operator=(const WaitsLocked&) = delete;
};

int64_t nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// A forced unwind out of a wait (a cancellation) would leave the wait lock taken; the wait is
// no cancellation point, and a pending cancellation acts at the host's next one.
class CancellationOff {
  public:
#if defined(__BIONIC__)
    CancellationOff() {}  // bionic has no cancellation
#else
    CancellationOff() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    ~CancellationOff() { pthread_setcancelstate(previous_, nullptr); }

  private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
#endif
};

constexpr int64_t kWarnAfterMs = 1000;

uint32_t usesLeft(unsigned parity) {
    uint32_t left = 0;
    for (const UseStripe& stripe : gUseStripes) left += stripe.active[parity].load();
    return left;
}

void waitForZero(unsigned parity) {
    const int64_t start = nowMs();
    bool warned = false;
    for (;;) {
        // Read before the counts: a use that ends after them bumps it, and the sleep returns.
        const uint32_t wakes = gWakes.load();
        if (usesLeft(parity) == 0) return;
        if (warned) {
            futex(&gWakes, FUTEX_WAIT_PRIVATE, wakes, nullptr);
            continue;
        }
        const int64_t waited = nowMs() - start;
        if (waited >= kWarnAfterMs) {
            // A sink that never returns shows in logcat; returning would bring back the use
            // after unload, so the wait goes on.
            FPA_LOGW(
                    "waitForCallbacks: a callback that left its slot has not returned after 1 s, "
                    "still waiting");
            warned = true;
            continue;
        }
        const int64_t rest = kWarnAfterMs - waited;
        const timespec timeout{static_cast<time_t>(rest / 1000),
                               static_cast<long>(rest % 1000) * 1000000};
        futex(&gWakes, FUTEX_WAIT_PRIVATE, wakes, &timeout);
    }
}

// In a forked child only the forking thread goes on: the uses of the others ended with them,
// and no wait is under way.
void afterForkInChild() {
    for (UseStripe& stripe : gUseStripes) {
        stripe.active[0].store(0);
        stripe.active[1].store(0);
    }
    const ThreadState& state = threadState();
    if (state.useCounts != nullptr) {
        state.useCounts[0].store(state.uses[0]);
        state.useCounts[1].store(state.uses[1]);
    }
    gWaitLock.store(0);
}

__attribute__((constructor)) void watchForks() {
    pthread_atfork(nullptr, nullptr, afterForkInChild);
}

}  // namespace

std::atomic<uint32_t>* assignStripe(ThreadState& state) noexcept {
    const unsigned stripe = gNextStripe.fetch_add(1, std::memory_order_relaxed) % kUseStripes;
    state.useCounts = gUseStripes[stripe].active;
    return state.useCounts;
}

void wakeWaiter() noexcept {
    gWakes.fetch_add(1);
    futex(&gWakes, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

#if defined(FPA_THREAD_END_WITHOUT_UNWIND)
void CallbackUse::atThreadEnd(void* use) {
    auto* self = static_cast<CallbackUse*>(use);
    if (self->points_ != nullptr && self->points_->size() > *self->merged_) {
        countLoss(FP_ANALYSE_LOSS_THREAD_ENDED, self->points_->size() - *self->merged_);
    }
    release(self->state_, self->parity_);
}
#endif

void waitForUses() {
    const CancellationOff noCancellation;
    const WaitsLocked waits;
    uint32_t draining;
    {
        std::lock_guard<std::mutex> lock(FingerprintAnalysis::sCallbackMutex);
        draining = gEpoch.load(std::memory_order_relaxed) & 1;
        gEpoch.fetch_add(1);
    }
    // A by-name report that read a slot before holds this lock until its copies are gone.
    {
        const std::lock_guard<std::mutex> byName(FingerprintAnalysis::sDeferredMutex);
    }
    waitForZero(draining);
}

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::detail
