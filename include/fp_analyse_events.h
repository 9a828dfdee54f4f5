/* The sixteen events libFingerprintAnalysis knows, with the key each one's first point and last
 * point should have. A report whose first or last key differs is still delivered, with an ERROR
 * line; an event name not listed here is dropped at report time.
 *
 * Plain string-literal macros, for C and C++ alike: nothing here is exported, and the library's
 * own table stays inside it. Only the first and last keys have constants: the keys between are
 * the host's own, and the library checks none of them.
 *
 *     fp_analyse_event* e = fp_analyse_create(FP_ANALYSE_EVENT_BOOT_INFO);
 *     fp_analyse_add_int(e, FP_ANALYSE_BOOT_INFO_FIRST_KEY, 143);
 *     fp_analyse_add_int(e, FP_ANALYSE_BOOT_INFO_LAST_KEY, 212);
 *     fp_analyse_report(e);
 *
 * The installed README (share/doc/FingerprintAnalysis/README.md) has the same table. */
#ifndef FP_ANALYSE_EVENTS_H
#define FP_ANALYSE_EVENTS_H

#define FP_ANALYSE_EVENT_COUNT 16

#define FP_ANALYSE_EVENT_BIG_COLLECT "bigCollect"
#define FP_ANALYSE_BIG_COLLECT_FIRST_KEY "quality"
#define FP_ANALYSE_BIG_COLLECT_LAST_KEY "retry"

#define FP_ANALYSE_EVENT_CBGE_DATA "cbgeData"
#define FP_ANALYSE_CBGE_DATA_FIRST_KEY "time"
#define FP_ANALYSE_CBGE_DATA_LAST_KEY "count"

#define FP_ANALYSE_EVENT_OTHER_APP_AUTH "otherAppAuth"
#define FP_ANALYSE_OTHER_APP_AUTH_FIRST_KEY "package"
#define FP_ANALYSE_OTHER_APP_AUTH_LAST_KEY "acquice"

#define FP_ANALYSE_EVENT_FP_TEST_AUTH "fpTestAuth"
#define FP_ANALYSE_FP_TEST_AUTH_FIRST_KEY "fpTestAuthBegin"
#define FP_ANALYSE_FP_TEST_AUTH_LAST_KEY "fpTestAuthEnd"

#define FP_ANALYSE_EVENT_ENROLL_DATA "enrollData"
#define FP_ANALYSE_ENROLL_DATA_FIRST_KEY "enrolDown"
#define FP_ANALYSE_ENROLL_DATA_LAST_KEY "enrolUp"

#define FP_ANALYSE_EVENT_ENROLL_DATA2 "enrollData2"
#define FP_ANALYSE_ENROLL_DATA2_FIRST_KEY "enrolDown"
#define FP_ANALYSE_ENROLL_DATA2_LAST_KEY "enrolUp"

#define FP_ANALYSE_EVENT_ERR_INFO "errInfo"
#define FP_ANALYSE_ERR_INFO_FIRST_KEY "err_type"
#define FP_ANALYSE_ERR_INFO_LAST_KEY "err_info"

#define FP_ANALYSE_EVENT_HAL_ACTIVE_INFO "halActiveInfo"
#define FP_ANALYSE_HAL_ACTIVE_INFO_FIRST_KEY "info_type"
#define FP_ANALYSE_HAL_ACTIVE_INFO_LAST_KEY "info_msg"

#define FP_ANALYSE_EVENT_BOOT_INFO "bootInfo"
#define FP_ANALYSE_BOOT_INFO_FIRST_KEY "openHalTime"
#define FP_ANALYSE_BOOT_INFO_LAST_KEY "addServiceTime"

#define FP_ANALYSE_EVENT_ABNORMAL_INFO "abnormalInfo"
#define FP_ANALYSE_ABNORMAL_INFO_FIRST_KEY "exception"
#define FP_ANALYSE_ABNORMAL_INFO_LAST_KEY "sendInfo"

#define FP_ANALYSE_EVENT_ENROLL_INFO "enrollInfo"
#define FP_ANALYSE_ENROLL_INFO_FIRST_KEY "enrollError"
#define FP_ANALYSE_ENROLL_INFO_LAST_KEY "enrollError"

#define FP_ANALYSE_EVENT_EXCEPTION_INFO "exceptionInfo"
#define FP_ANALYSE_EXCEPTION_INFO_FIRST_KEY "exp_type"
#define FP_ANALYSE_EXCEPTION_INFO_LAST_KEY "exp_report"

#define FP_ANALYSE_EVENT_UNLOCK_SPEED_OPTICAL_SCREEN_OFF "unlockSpeedOpticalScreenOff"
#define FP_ANALYSE_UNLOCK_SPEED_OPTICAL_SCREEN_OFF_FIRST_KEY "fingerprintWake"
#define FP_ANALYSE_UNLOCK_SPEED_OPTICAL_SCREEN_OFF_LAST_KEY "offSpeedExit"

#define FP_ANALYSE_EVENT_UNLOCK_SPEED_OPTICAL_SCREEN_ON "unlockSpeedOpticalScreenOn"
#define FP_ANALYSE_UNLOCK_SPEED_OPTICAL_SCREEN_ON_FIRST_KEY "down304"
#define FP_ANALYSE_UNLOCK_SPEED_OPTICAL_SCREEN_ON_LAST_KEY "onSpeedExit"

#define FP_ANALYSE_EVENT_UNLOCK_SPEED_CAPACITIVE_SCREEN_OFF "unlockSpeedCapacitiveScreenOff"
#define FP_ANALYSE_UNLOCK_SPEED_CAPACITIVE_SCREEN_OFF_FIRST_KEY "fingerprintWake"
#define FP_ANALYSE_UNLOCK_SPEED_CAPACITIVE_SCREEN_OFF_LAST_KEY "offSpeedExit"

#define FP_ANALYSE_EVENT_UNLOCK_SPEED_CAPACITIVE_SCREEN_ON "unlockSpeedCapacitiveScreenOn"
#define FP_ANALYSE_UNLOCK_SPEED_CAPACITIVE_SCREEN_ON_FIRST_KEY "halDown"
#define FP_ANALYSE_UNLOCK_SPEED_CAPACITIVE_SCREEN_ON_LAST_KEY "onSpeedExit"

#endif /* FP_ANALYSE_EVENTS_H */
