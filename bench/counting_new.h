// Heap allocations of the whole process so far, counted by the replaced global operator new.
#pragma once

#include <cstdint>

namespace bench {
uint64_t AllocationCount();
}
