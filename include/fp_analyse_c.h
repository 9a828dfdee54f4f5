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

#include <stdint.h>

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

/* What the library lost, by reason, since it was loaded: a fleet's devices send these with the
 * host's own reports, where logcat is never read. Each count is monotonic and exact under
 * concurrency, readable from any thread at any moment (a callback, an atexit handler, a
 * thread_local destructor), and inherited by a forked child. Each path that loses data counts
 * under exactly one reason, whether or not its log line is written at the current level. An
 * unknown reason reads 0. The values are fixed for good; a later version may add reasons. */
/* points dropped, oldest first, at the 200-point bound */
#define FP_ANALYSE_LOSS_OVER_LIMIT 0
/* reports of names not among the known events */
#define FP_ANALYSE_LOSS_UNKNOWN_EVENT 1
/* reports checked and written with no sink installed */
#define FP_ANALYSE_LOSS_NO_SINK 2
/* points of by-name adds refused where they came from: a by-name report's callback, the
 * host's logger on one of the library's lines */
#define FP_ANALYSE_LOSS_REFUSED 3
/* points added to a record during its own report and lost: to a handle that the report frees,
 * or by a restore after a throw that ran out of memory */
#define FP_ANALYSE_LOSS_UNDER_REPORT 4
/* calls ignored for a null argument */
#define FP_ANALYSE_LOSS_NULL_ARGUMENT 5
/* calls: C calls given up because a callback threw */
#define FP_ANALYSE_LOSS_CALLBACK_THREW 6
/* calls: C calls given up for a failed allocation (a std::bad_alloc, whoever threw it) */
#define FP_ANALYSE_LOSS_NO_MEMORY 7
/* points of a report whose thread ended inside a callback */
#define FP_ANALYSE_LOSS_THREAD_ENDED 8
/* points refused at the cap of names not among the known events waiting by name */
#define FP_ANALYSE_LOSS_NAME_CAP 9
/* the number of reasons of this version */
#define FP_ANALYSE_LOSS_REASONS 10

FP_ANALYSE_EXPORT uint64_t fp_analyse_loss_count(unsigned reason);

#ifdef __cplusplus
}
#endif

#endif /* FP_ANALYSE_C_H */
