/*
 * Replaces the global operator new and delete with versions that keep live bytes, their peak and
 * an allocation count in process-wide atomics. Guard objects adjust this: one sets the size from
 * which requests fail, the other keeps its own thread out of the count, though not out of the byte
 * totals.
 */
#include "alloc_hook.h"

// The hook counts bytes with malloc_usable_size() and never uses more than it asked for, the
// use bionic's fortify check (a compile error under _FORTIFY_SOURCE=3) lets through with this.
#define __BIONIC_DISABLE_MALLOC_USABLE_SIZE_FORTIFY_WARNINGS
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
std::atomic<size_t> gFailFrom{SIZE_MAX};
std::atomic<long long> gLive{0};
std::atomic<long long> gPeak{0};
std::atomic<long long> gCount{0};
thread_local int tUncounted = 0;
}  // namespace

#if FPA_ALLOC_HOOK

void* operator new(size_t size) {
    if (size >= gFailFrom.load(std::memory_order_relaxed)) throw std::bad_alloc();
    // malloc(0) may return null, which would be taken for exhausted memory.
    void* p = std::malloc(size ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    if (tUncounted == 0) gCount.fetch_add(1, std::memory_order_relaxed);
    // fetch_add returns the total before the addition, so the block is added again: 100 live plus
    // 24 gives 124.
    const long long live = gLive.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                           static_cast<long long>(malloc_usable_size(p));
    long long peak = gPeak.load(std::memory_order_relaxed);
    // A failed exchange reloads `peak`, so the loop ends once another thread has stored a higher
    // one.
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
    }
    return p;
}
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    // The size has to be read while the block is still allocated.
    gLive.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

#endif

namespace allochook {

bool Available() { return FPA_ALLOC_HOOK != 0; }
long long LiveBytes() { return gLive.load(); }
long long AllocationCount() { return gCount.load(); }
long long PeakBytes() { return gPeak.load(); }
void ResetPeak() { gPeak.store(gLive.load()); }

// A depth rather than a flag, so guards may nest.
Uncounted::Uncounted() { ++tUncounted; }
Uncounted::~Uncounted() { --tUncounted; }

FailAllocationsFrom::FailAllocationsFrom(size_t size) { gFailFrom.store(size); }
FailAllocationsFrom::~FailAllocationsFrom() { gFailFrom.store(SIZE_MAX); }

}  // namespace allochook
