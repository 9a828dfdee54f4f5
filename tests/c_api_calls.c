/* Compiled as C99 with -pedantic: the C header must serve plain C callers. */
#include "c_api_calls.h"

#include <stddef.h>

#include "fp_analyse_c.h"
#include "fp_analyse_events.h"

void c_record_unlock_on(void) {
    fp_analyse_event* event = fp_analyse_create("unlockSpeedOpticalScreenOn");
    fp_analyse_add_int(event, "down304", 1);
    fp_analyse_add_str(event, "mode", "a\"b");
    fp_analyse_add_int(event, "onSpeedExit", -2);
    fp_analyse_report(event);
}

void c_record_boot_info(void) {
    /* The installed constants, as a C host would spell the same calls. */
    fp_analyse_add_int_deferred(FP_ANALYSE_EVENT_BOOT_INFO, FP_ANALYSE_BOOT_INFO_FIRST_KEY, 10);
    fp_analyse_add_str_deferred(FP_ANALYSE_EVENT_BOOT_INFO, FP_ANALYSE_BOOT_INFO_LAST_KEY, "20");
    fp_analyse_report_deferred(FP_ANALYSE_EVENT_BOOT_INFO);
}

void c_call_with_null_handle(void) {
    fp_analyse_event* none = NULL;
    fp_analyse_add_int(none, "k", 1);
    fp_analyse_add_str(none, "k", "v");
    fp_analyse_add_str(none, NULL, NULL);
    fp_analyse_report(none);
}
