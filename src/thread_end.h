// A thread that ends inside a callback (pthread_exit, pthread_cancel) unwinds through the
// library on glibc with the unwinder's own exception, which every catch-all must pass on: a
// thread cannot be kept from ending, and glibc aborts the process when it is held back. bionic
// ends a thread without unwinding: its pthread_exit runs the thread_local destructors, then the
// cleanup handlers last-in first-out, then the key destructors, and no frame's destructor or
// catch (see AtThreadEnd in thread_state.h for what that leaves to do).
#pragma once

#include <cxxabi.h>

#include <exception>

// FPA_EMULATE_BIONIC_THREAD_END builds bionic's branch on glibc, for a test build whose own
// pthread_exit keeps bionic's order and provides bionic's cleanup functions, declared here as
// bionic's <pthread.h> declares them.
#if defined(__BIONIC__) || defined(FPA_EMULATE_BIONIC_THREAD_END)
#define FPA_THREAD_END_WITHOUT_UNWIND 1
#endif
#if defined(__BIONIC__)
#include <pthread.h>  // __pthread_cleanup_push, __pthread_cleanup_pop
#elif defined(FPA_EMULATE_BIONIC_THREAD_END)
extern "C" {
typedef void (*__pthread_cleanup_func_t)(void*);
typedef struct __pthread_cleanup_t {
    struct __pthread_cleanup_t* __cleanup_prev;
    __pthread_cleanup_func_t __cleanup_routine;
    void* __cleanup_arg;
} __pthread_cleanup_t;
void __pthread_cleanup_push(__pthread_cleanup_t* c, __pthread_cleanup_func_t routine, void* arg);
void __pthread_cleanup_pop(__pthread_cleanup_t* c, int execute);
}
#endif

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::detail {

// Whether this thread is inside a catch handler (the host's, say).
inline bool handlingAnException() noexcept { return std::current_exception() != nullptr; }

// Inside a `catch (...)`: whether the exception is not a C++ one, to be rethrown. libc++abi
// names no thread end, so there it arrives as a foreign exception.
inline bool isForeignException() {
#if defined(_LIBCPPABI_VERSION)
    return abi::__cxa_current_exception_type() == nullptr;
#else
    return false;
#endif
}

// Runs `body` and hands back the C++ exception it threw (null if none), so that the caller
// deals with it outside any catch handler: the thread may end on what it does then (a line it
// writes), and an end that leaves a catch handler aborts the process. A thread's end passes on.
// Inside a catch handler of the host's, libstdc++ aborts when any catch clause takes the
// thread's end, so there only standard exceptions are taken; others pass on too.
template <typename Body>
std::exception_ptr takeException(Body&& body) {
    if (handlingAnException()) {
        try {
            body();
        } catch (const std::exception&) {
            return std::current_exception();
        }
        return nullptr;
    }
    try {
        body();
    }
#if defined(__GLIBCXX__)
    catch (abi::__forced_unwind&) {  // libstdc++ names the thread's end
        throw;
    }
#endif
    catch (...) {
        if (isForeignException()) throw;
        return std::current_exception();
    }
    return nullptr;
}

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::detail
