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

// Goes before a `catch (...)`: runs the statements given, then rethrows the thread's end, where
// the C++ runtime names it (libstdc++: abi::__forced_unwind).
#if defined(__GLIBCXX__)
#define FPA_CATCH_THREAD_END(...)   \
    catch (abi::__forced_unwind&) { \
        __VA_ARGS__;                \
        throw;                      \
    }
#else
#define FPA_CATCH_THREAD_END(...)
#endif

namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::detail {

// Whether this thread is inside a catch handler (the host's, say). libstdc++ aborts when a catch
// clause takes glibc's thread-end unwind while another exception is handled, so there the
// library's catch clauses name C++ exception types only.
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

}  // namespace aidl::vendor::tesk::hardware::biometrics::fingerprint::detail
