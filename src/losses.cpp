#include "losses.h"

#include <type_traits>

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::detail {

static_assert(std::atomic<uint64_t>::is_always_lock_free,
              "a count is added from any moment a host may call, a signal-free lock-free add");
static_assert(std::is_trivially_destructible_v<std::atomic<uint64_t>>);

std::atomic<uint64_t> gLosses[FP_ANALYSE_LOSS_REASONS];

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::detail

extern "C" uint64_t fp_analyse_loss_count(unsigned reason) {
    namespace detail = aidl::vendor::tesk::hardware::biometrics::fingerprint::detail;
    if (reason >= FP_ANALYSE_LOSS_REASONS) return 0;
    return detail::gLosses[reason].load(std::memory_order_relaxed);
}
