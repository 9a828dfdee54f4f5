// What the library keeps for each thread. The state itself is trivially destructible, so it
// stays readable through the whole of a thread's exit, and of exit() on the main thread, which
// destroys the main thread's thread_local objects before it runs atexit handlers. Its buffers
// are freed by a thread-specific key's destructor, which runs after every thread_local
// destructor of the thread; a call made after that (from another key's destructor) uses a
// buffer of its own for the call.
#pragma once

#include <cstddef>
#include <string>

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint {

class FingerprintAnalysis;

namespace detail {

// A report in progress on this thread, innermost first.
struct ReportFrame {
    const FingerprintAnalysis* record;
    const ReportFrame* outer;
};

struct ThreadState {
    bool holdsDeferredLock = false;  // this thread holds sDeferredMutex
    bool refusalLogged = false;      // a by-name call was refused since the lock was taken
    bool nameBusy = false;           // the name buffer holds a name in use
    bool buffersReleased = false;    // freed at thread exit; never allocated again
    const ReportFrame* reports = nullptr;
    char* scratch = nullptr;      // the writer's, kScratchSize bytes
    std::string* name = nullptr;  // the by-name functions' copy of the event name
};

// Bytes of the writer's scratch. With the name buffer, what a thread keeps stays within
// 64 KiB.
constexpr size_t kScratchSize = 64 * 1024 - 1024;
// Names up to this length are copied into the name buffer; longer ones into a string of their
// own for the call.
constexpr size_t kNameCapacity = 256;

// The state of each thread. Inline, so that every file reaches it without a call: a
// constant-initialized thread_local needs no initialization check.
inline thread_local ThreadState tThreadState;

// This thread's state: one lookup of the thread-local per call.
inline ThreadState& threadState() { return tThreadState; }
// Whether `record` is being reported on this thread: then the call is refused and logged as
// `function`'s. A report of its own record from a callback would empty the report's points
// under it, and fp_analyse_report would free the handle that the running report uses.
bool refuseOwnReport(const FingerprintAnalysis* record, const char* function);

char* allocateScratch(ThreadState& state);
std::string* allocateNameBuffer(ThreadState& state);

// The writer's scratch, allocated at first use; nullptr once this thread's buffers are gone.
inline char* threadScratch(ThreadState& state) {
    return state.scratch != nullptr ? state.scratch : allocateScratch(state);
}
// The name buffer (capacity kNameCapacity), allocated at first use; nullptr once gone.
inline std::string* threadNameBuffer(ThreadState& state) {
    return state.name != nullptr ? state.name : allocateNameBuffer(state);
}

}  // namespace detail
}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint
