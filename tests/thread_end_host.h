// A thread's end as the platform performs it, and bionic's on glibc for the build of the
// library's bionic branch (FPA_EMULATE_BIONIC_THREAD_END): bionic's cleanup functions, and an
// end of the thread in bionic's order that unwinds nothing.
#pragma once

namespace threadend {

// What the calling thread runs at its end as a thread_local object's destructor would (last
// registered first), and as a pthread key's destructor would. Up to 4 of each, per thread.
void AtThreadLocalDestruction(void (*fn)(void*), void* arg);
void AtKeyDestruction(void (*fn)(void*), void* arg);

// Ends the calling thread: pthread_exit, or in the emulation bionic's order (thread_local
// destructors, the cleanup handlers last-in first-out, key destructors) with no unwinding.
[[noreturn]] void End();

}  // namespace threadend
