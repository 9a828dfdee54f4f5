/*
 * Lets a thread register callbacks of two kinds and then ends that thread so that they run. The
 * lists are thread_local, so registration and End must happen on the same thread. Normally a
 * thread_local object's destructor and a pthread key's destructor drain them; in the emulation End
 * drains them itself, with the cleanup stack in between, so a thread that merely returns from its
 * start routine runs neither list.
 */
#include "thread_end_host.h"

#include <pthread.h>

#include <cstdlib>

#include "thread_end.h"

#if defined(FPA_EMULATE_BIONIC_THREAD_END)
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace threadend {
namespace {

struct Call {
    void (*fn)(void*);
    void* arg;
};

struct Calls {
    Call calls[4];
    int count;
    void add(void (*fn)(void*), void* arg) {
        if (count == 4) std::abort();
        calls[count++] = {fn, arg};
    }
    void runLastFirst() {
        while (count > 0) {
            // The slot is freed before the call, so a callback may register another, which this
            // loop then runs next.
            const Call c = calls[--count];
            c.fn(c.arg);
        }
    }
};

thread_local Calls tKeys{};

#if defined(FPA_EMULATE_BIONIC_THREAD_END)
thread_local Calls tThreadLocals{};
thread_local __pthread_cleanup_t* tCleanupStack = nullptr;

Calls& threadLocals() { return tThreadLocals; }
void registerKey() {}
#else
// The platform runs these: a thread_local object's destructor and a key's.
struct ThreadLocalCalls {
    Calls calls{};
    ~ThreadLocalCalls() { calls.runLastFirst(); }
};
thread_local ThreadLocalCalls tThreadLocals;

// Touching the object here constructs it for this thread, which is what schedules its destructor.
Calls& threadLocals() { return tThreadLocals.calls; }
void registerKey() {
    static const pthread_key_t key = [] {
        pthread_key_t k{};
        if (pthread_key_create(&k, [](void*) { tKeys.runLastFirst(); }) != 0) std::abort();
        return k;
    }();
    // The value must not be null, because pthread skips the destructor of a key whose value is
    // null.
    pthread_setspecific(key, &tKeys);
}
#endif

}  // namespace

void AtThreadLocalDestruction(void (*fn)(void*), void* arg) { threadLocals().add(fn, arg); }

void AtKeyDestruction(void (*fn)(void*), void* arg) {
    tKeys.add(fn, arg);
    registerKey();
}

void End() {
#if defined(FPA_EMULATE_BIONIC_THREAD_END)
    tThreadLocals.runLastFirst();
    while (tCleanupStack != nullptr) {
        __pthread_cleanup_t* c = tCleanupStack;
        // Unlinked before it runs, so a handler that ends up back here is not run twice.
        tCleanupStack = c->__cleanup_prev;
        c->__cleanup_routine(c->__cleanup_arg);
    }
    tKeys.runLastFirst();
    // The kernel ends the thread and clears its id, which is what pthread_join waits for;
    // glibc's own end, which unwinds, never runs.
    syscall(SYS_exit, 0);
    __builtin_unreachable();
#else
    pthread_exit(nullptr);
#endif
}

}  // namespace threadend

#if defined(FPA_EMULATE_BIONIC_THREAD_END)
// bionic's cleanup functions, which the library's bionic branch calls.
extern "C" void __pthread_cleanup_push(__pthread_cleanup_t* c, __pthread_cleanup_func_t routine,
                                       void* arg) {
    c->__cleanup_routine = routine;
    c->__cleanup_arg = arg;
    // The record is the caller's storage, linked in without a copy, so it has to stay alive until
    // it is popped.
    c->__cleanup_prev = threadend::tCleanupStack;
    threadend::tCleanupStack = c;
}

extern "C" void __pthread_cleanup_pop(__pthread_cleanup_t* c, int execute) {
    threadend::tCleanupStack = c->__cleanup_prev;
    if (execute) c->__cleanup_routine(c->__cleanup_arg);
}
#endif
