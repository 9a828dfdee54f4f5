// The simulated fleet of the example host (--sessions N --seed S).
#pragma once

#include <cstdint>

// Records `sessions` sessions through the class interface; the installed sink gets the texts.
void runFleet(int sessions, uint64_t seed);
