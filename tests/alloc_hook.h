// The test executable's own global operator new: it counts the heap that is live (the library's
// allocations included, since they bind to the executable's operator new) and can be told to
// fail large allocations. ThreadSanitizer brings its own operator new, so there the hook is
// absent and the tests that need it skip.
#pragma once

#include <cstddef>

namespace allochook {

bool Available();
// Bytes currently held through operator new, as the allocator granted them.
long long LiveBytes();
// Allocations made through operator new so far.
long long AllocationCount();
// The largest LiveBytes() seen since the last ResetPeak().
long long PeakBytes();
void ResetPeak();

// While alive, this thread's allocations are not counted by AllocationCount (the test's own
// bookkeeping, such as the log capture).
class Uncounted {
  public:
    Uncounted();
    ~Uncounted();
    Uncounted(const Uncounted&) = delete;
    Uncounted& operator=(const Uncounted&) = delete;
};

// While alive, every allocation of at least `size` bytes throws std::bad_alloc.
class FailAllocationsFrom {
  public:
    explicit FailAllocationsFrom(size_t size);
    ~FailAllocationsFrom();
    FailAllocationsFrom(const FailAllocationsFrom&) = delete;
    FailAllocationsFrom& operator=(const FailAllocationsFrom&) = delete;
};

}  // namespace allochook
