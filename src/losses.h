// What the library lost, counted by reason since it was loaded (fp_analyse_loss_count): one
// relaxed atomic add on a loss path, nothing anywhere else. The counters are constant-initialized
// and trivially destructible, so they count and read at thread and process exit as well.
#pragma once

#include <atomic>
#include <cstdint>

#include "fp_analyse_c.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::detail {

extern std::atomic<uint64_t> gLosses[FP_ANALYSE_LOSS_REASONS];

inline void countLoss(unsigned reason, uint64_t amount = 1) noexcept {
    gLosses[reason].fetch_add(amount, std::memory_order_relaxed);
}

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::detail
