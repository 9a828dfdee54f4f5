#include "thread_state.h"

#include <pthread.h>

#include <memory>
#include <type_traits>

#include "log.h"

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::detail {

namespace {

static_assert(std::is_trivially_destructible_v<ThreadState>,
              "the state must outlive every destructor that may call the library");

void releaseBuffers(void* value) {
    auto* state = static_cast<ThreadState*>(value);
    delete[] state->scratch;
    delete state->name;
    state->scratch = nullptr;
    state->name = nullptr;
    state->buffersReleased = true;
}

// Created once, never deleted: a thread may exit at any moment, also during process exit.
pthread_key_t buffersKey() {
    static const pthread_key_t key = [] {
        pthread_key_t k{};
        pthread_key_create(&k, releaseBuffers);
        return k;
    }();
    return key;
}

// The first buffer of a thread arms the key, so that the thread's exit frees its buffers. A
// buffer that nothing would free is not kept.
bool armRelease(ThreadState& state) {
    if (state.scratch != nullptr || state.name != nullptr) return true;
    return pthread_setspecific(buffersKey(), &state) == 0;
}

}  // namespace

bool refuseOwnReport(const FingerprintAnalysis* record, const char* function) {
    for (const ReportFrame* f = threadState().reports; f != nullptr; f = f->outer) {
        if (f->record == record) {
            FPA_LOGE("%s: called during the same event's report, call ignored", function);
            return true;
        }
    }
    return false;
}

char* allocateScratch(ThreadState& state) {
    if (!state.buffersReleased) {
        std::unique_ptr<char[]> scratch(new char[kScratchSize]);
        if (armRelease(state)) state.scratch = scratch.release();
    }
    return state.scratch;
}

std::string* allocateNameBuffer(ThreadState& state) {
    if (!state.buffersReleased) {
        auto name = std::make_unique<std::string>();
        name->reserve(kNameCapacity);
        if (armRelease(state)) state.name = name.release();
    }
    return state.name;
}

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::detail
