/* C interface of libFingerprintAnalysis: record events by handle or by name; each report hands
 * one line of JSON to the host's report sink.
 *
 * The sink is installed from C++, by the host process, with FingerprintAnalysis::setReportCb
 * (FingerprintAnalysis.h); C code cannot install one. Until it is installed, every report is
 * checked, written and dropped: its DEBUG lines, and the ERROR and WARN lines of a record that
 * fails the check, are logged as with a sink. Event names and their first and last keys are in
 * fp_analyse_events.h.
 *
 * All strings are NUL-terminated and copied before the call returns. Null arguments are logged
 * and ignored; a null handle is a silent no-op. No function returns an error or lets an
 * exception out: an exception from a callback or a failed allocation is logged ("<function>:
 * exception: <what>, call ignored") and the call is given up: the library is built with
 * exceptions, so a throwing C++ callback unwinds through it safely (a host built with Soong's
 * default -fno-exceptions cannot throw at all). Only a thread's own end inside a callback
 * (pthread_exit, or a cancellation on glibc) passes through, so the functions are not declared
 * noexcept.
 * Not fork-safe, not async-signal-safe; every function works at thread exit and process exit
 * (thread_local and static destructors, atexit handlers). The rules a host relies on are in
 * the installed README, share/doc/FingerprintAnalysis/README.md ("Host contract"). */
#ifndef FP_ANALYSE_C_H
#define FP_ANALYSE_C_H

#include "fp_analyse_export.h"
#include "fp_analyse_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One event record, from fp_analyse_create until fp_analyse_report frees it. Opaque; use a
 * handle from one thread at a time. */
typedef struct fp_analyse_event fp_analyse_event;

/* Returns a new empty record for the event, or NULL when eventName is NULL or memory is out. */
FP_ANALYSE_EXPORT fp_analyse_event* fp_analyse_create(const char* eventName);
/* Add a point stamped with CLOCK_BOOTTIME nanoseconds, read at the call. At 200 points the
 * oldest is dropped. */
FP_ANALYSE_EXPORT void fp_analyse_add_int(fp_analyse_event* event, const char* key, int value);
FP_ANALYSE_EXPORT void fp_analyse_add_str(fp_analyse_event* event, const char* key,
                                          const char* value);
/* Reports the event on this thread (both callbacks run before it returns) and frees it, also
 * when a callback throws; the handle is invalid afterwards. Called from a callback of this
 * handle's own report, it is refused (logged) and the running report frees the handle. */
FP_ANALYSE_EXPORT void fp_analyse_report(fp_analyse_event* event);

/* By event name, through the process-wide cache, from any thread; points are stamped as above,
 * before the cache's lock is taken, so in a record that threads share the stamps of
 * neighbouring points may go back by the time a thread waited for the lock.
 * Refused (logged, naming the function called, and ignored) from a callback of a by-name report
 * on the same thread, or from the host's logger on one of the library's lines. A name
 * the library does not know is refused while 64 such names wait to be reported. */
FP_ANALYSE_EXPORT void fp_analyse_add_int_deferred(const char* eventName, const char* key,
                                                   int value);
FP_ANALYSE_EXPORT void fp_analyse_add_str_deferred(const char* eventName, const char* key,
                                                   const char* value);
/* Reports the named event. Its callbacks run under the cache's lock: every by-name call of
 * other threads waits until they return. */
FP_ANALYSE_EXPORT void fp_analyse_report_deferred(const char* eventName);

#ifdef __cplusplus
}
#endif

#endif /* FP_ANALYSE_C_H */
