// CLOCK_BOOTTIME in nanoseconds, as the library stamps points: for tests, benchmarks and the
// example host, which compare against it or stamp points of their own.
#pragma once

#include <time.h>

#include <cstdint>

inline int64_t BootNs() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}
