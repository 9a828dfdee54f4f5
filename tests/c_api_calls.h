/* Recordings written in C, called from the C++ tests. */
#ifndef C_API_CALLS_H
#define C_API_CALLS_H

#ifdef __cplusplus
extern "C" {
#endif

void c_record_unlock_on(void);
void c_record_boot_info(void);
void c_call_with_null_handle(void);

#ifdef __cplusplus
}
#endif

#endif
