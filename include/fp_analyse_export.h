/* Marks the library's exported declarations; included by both public headers. */
#ifndef FP_ANALYSE_EXPORT_H
#define FP_ANALYSE_EXPORT_H

#if defined(__GNUC__)
#define FP_ANALYSE_EXPORT __attribute__((visibility("default")))
#else
#define FP_ANALYSE_EXPORT
#endif

#endif /* FP_ANALYSE_EXPORT_H */
