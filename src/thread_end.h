// A thread that ends inside a callback (pthread_exit, pthread_cancel) unwinds through the
// library on glibc with the unwinder's own exception, which every catch-all must pass on: a
// thread cannot be kept from ending, and glibc aborts the process when it is held back. bionic
// ends a thread without unwinding (see DeferredLock for what that leaves to do).
#pragma once

#include <cxxabi.h>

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
