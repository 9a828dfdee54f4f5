/* What a fingerprint HAL records in one short session, using only the C header. */
#define _POSIX_C_SOURCE 200809L /* nanosleep in strict C99 */
#include "session.h"

#include <pthread.h>
#include <time.h>

#include "fp_analyse_c.h"

static void sleep_ms(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

/* A screen-off unlock on an optical sensor, by handle, from wake-up to exit. */
static void unlock_screen_off(void) {
    fp_analyse_event* unlock = fp_analyse_create("unlockSpeedOpticalScreenOff");
    fp_analyse_add_int(unlock, "fingerprintWake", 1);
    sleep_ms(8);
    fp_analyse_add_int(unlock, "fingerDown", 1);
    sleep_ms(21);
    fp_analyse_add_int(unlock, "imageQuality", 87);
    sleep_ms(34);
    fp_analyse_add_str(unlock, "matchResult", "success");
    sleep_ms(12);
    fp_analyse_add_int(unlock, "offSpeedExit", 0);
    fp_analyse_report(unlock);
}

/* Boot information arrives from two threads and is reported from a third, by name. Each thread
 * is joined before the next starts: by-name points stand in lock order, and threads adding at
 * once could put the last key first. */
static void* hal_opened(void* arg) {
    (void)arg;
    fp_analyse_add_int_deferred("bootInfo", "openHalTime", 143);
    return NULL;
}

static void* service_added(void* arg) {
    (void)arg;
    fp_analyse_add_int_deferred("bootInfo", "addServiceTime", 212);
    return NULL;
}

static void* boot_done(void* arg) {
    (void)arg;
    fp_analyse_report_deferred("bootInfo");
    return NULL;
}

static void run_thread(void* (*body)(void*)) {
    pthread_t thread;
    pthread_create(&thread, NULL, body, NULL);
    pthread_join(thread, NULL);
}

static void boot_info(void) {
    run_thread(hal_opened);
    sleep_ms(5);
    run_thread(service_added);
    run_thread(boot_done);
}

/* A HAL error; the engine adds its own state before the closing point. */
static void hal_error(void) {
    fp_analyse_add_int_deferred("errInfo", "err_type", 3);
    sleep_ms(2);
    fp_analyse_add_str_deferred("errInfo", "err_info", "sensor \"spi\" timeout");
    fp_analyse_report_deferred("errInfo");
}

/* An enrolment step recorded from its end: the first key is not the expected one. */
static void enroll_step(void) {
    fp_analyse_event* enroll = fp_analyse_create("enrollData");
    fp_analyse_add_int(enroll, "enrolUp", 4);
    sleep_ms(3);
    fp_analyse_add_int(enroll, "progress", 40);
    fp_analyse_add_int(enroll, "enrolUp", 5);
    fp_analyse_report(enroll);
}

/* An event the library does not know is dropped at report time. */
static void unknown_event(void) {
    fp_analyse_event* other = fp_analyse_create("touchCalibration");
    fp_analyse_add_int(other, "offset", -3);
    fp_analyse_report(other);
}

void play_session(void) {
    unlock_screen_off();
    boot_info();
    hal_error();
    enroll_step();
    unknown_event();
}
