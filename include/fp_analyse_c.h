/* C interface of libFingerprintAnalysis. All strings are NUL-terminated and copied before the
 * call returns. Null arguments are ignored; a null handle is a silent no-op. */
#ifndef FP_ANALYSE_C_H
#define FP_ANALYSE_C_H

#if defined(__GNUC__)
#define FP_ANALYSE_EXPORT __attribute__((visibility("default")))
#else
#define FP_ANALYSE_EXPORT
#endif

#ifdef __cplusplus
#define FP_ANALYSE_NOEXCEPT noexcept
extern "C" {
#else
#define FP_ANALYSE_NOEXCEPT
#endif

/* One event record, from fp_analyse_create until fp_analyse_report frees it. Opaque. */
typedef struct fp_analyse_event fp_analyse_event;

/* Returns a new empty record for the event, or NULL when eventName is NULL. */
FP_ANALYSE_EXPORT fp_analyse_event* fp_analyse_create(const char* eventName) FP_ANALYSE_NOEXCEPT;
FP_ANALYSE_EXPORT void fp_analyse_add_int(fp_analyse_event* event, const char* key,
                                          int value) FP_ANALYSE_NOEXCEPT;
FP_ANALYSE_EXPORT void fp_analyse_add_str(fp_analyse_event* event, const char* key,
                                          const char* value) FP_ANALYSE_NOEXCEPT;
/* Reports the event and frees it; the handle is invalid afterwards. */
FP_ANALYSE_EXPORT void fp_analyse_report(fp_analyse_event* event) FP_ANALYSE_NOEXCEPT;

/* By event name, through the process-wide cache. Must not be called from a callback during a
 * deferred report (such calls are logged and ignored). */
FP_ANALYSE_EXPORT void fp_analyse_add_int_deferred(const char* eventName, const char* key,
                                                   int value) FP_ANALYSE_NOEXCEPT;
FP_ANALYSE_EXPORT void fp_analyse_add_str_deferred(const char* eventName, const char* key,
                                                   const char* value) FP_ANALYSE_NOEXCEPT;
FP_ANALYSE_EXPORT void fp_analyse_report_deferred(const char* eventName) FP_ANALYSE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* FP_ANALYSE_C_H */
