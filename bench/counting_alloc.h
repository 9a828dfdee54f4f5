// Heap allocations of the whole process so far: every malloc, calloc and realloc, so that
// operator new and C allocators (RapidJSON's) are counted alike.
#pragma once

#include <cstdint>

namespace bench {
uint64_t AllocationCount();
}
