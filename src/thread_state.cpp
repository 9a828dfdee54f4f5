/*
 * Refuses a report of a record that this thread already has in use, found by walking its own chain
 * of frames; use on other threads goes unseen.
 */
#include "thread_state.h"

#include "log.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::detail {

bool refuseOwnReport(const FingerprintAnalysis* record, const char* function) {
    for (const RecordFrame* f = threadState().inUse; f != nullptr; f = f->outer) {
        if (f->record == record) {
            FPA_LOG_REFUSAL("%s: called during the same event's report, call ignored", function);
            return true;
        }
    }
    return false;
}

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::detail
