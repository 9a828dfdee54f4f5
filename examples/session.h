/* One recorded session of a fingerprint service, through the C interface only. */
#ifndef EXAMPLE_SESSION_H
#define EXAMPLE_SESSION_H

#ifdef __cplusplus
extern "C" {
#endif

void play_session(void);

#ifdef __cplusplus
}
#endif

#endif
