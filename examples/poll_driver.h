/* Driving asynchronous calls from a plain C program, the way a binding's
 * scheduler does it.
 *
 * Every Client and stream method returns a FutureHandle. The driver polls
 * it with a continuation that signals a condition variable; the waiting
 * thread wakes, polls again on VORC_FUTURE_WAKE and stops on
 * VORC_FUTURE_READY, after which the caller completes the call with the
 * complete function of its family and frees it.
 *
 * A PendingCall is used by one thread at a time; the library's runtime
 * thread only ever touches it through the continuation. It must stay where
 * it is (no copies) from pending_start until pending_release. */
#ifndef VORC_EXAMPLES_POLL_DRIVER_H_
#define VORC_EXAMPLES_POLL_DRIVER_H_

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include "vorc/vorc.h"

/* The future functions of one result family that the driver calls.
 * complete is left to the caller: its result type differs per family. */
typedef struct FutureFamily {
  void(VORC_CALL *poll)(uint64_t handle, FutureContinuation continuation,
                        uint64_t callback_data);
  void(VORC_CALL *cancel)(uint64_t handle);
  void(VORC_CALL *release)(uint64_t handle); /* the family's free */
} FutureFamily;

extern const FutureFamily FUTURE_VOID, FUTURE_U8, FUTURE_U16, FUTURE_U64,
    FUTURE_BUFFER;

typedef struct PendingCall {
  uint64_t future;
  const FutureFamily *family;
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  int answered; /* the continuation of the last poll has run */
  int8_t code;  /* what it was given: VORC_FUTURE_READY or _WAKE */
} PendingCall;

/* Takes over `future` and polls it for the first time. */
void pending_start(PendingCall *call, uint64_t future,
                   const FutureFamily *family);

/* Waits, polling again on every Wake, until the call is Ready (returns 1:
 * complete it now) or `deadline` (on time_now()'s clock; NULL for none) passes
 * (returns 0: the call is still pending and may be waited for again,
 * cancelled or released). */
int pending_wait(PendingCall *call, const struct timespec *deadline);

/* pending_start, then pending_wait for at most `limit_ms`. Returns 1 when
 * the call is Ready (complete it, then pending_release); 0 when it gave no
 * answer in time, in which case it has been released already. */
int pending_run_within(PendingCall *call, uint64_t future,
                       const FutureFamily *family, long limit_ms);

/* Frees the future (a pending call is abandoned) and the driver's state. */
void pending_release(PendingCall *call);

/* One whole call: poll until Ready, complete, free. A call that makes no
 * progress for CALL_TIME_LIMIT_MS is cancelled and then reports code 3
 * (VORC_CALL_CANCELLED), so a silent hub cannot hang the program. */
enum { CALL_TIME_LIMIT_MS = 10000 };
void await_void(uint64_t future, CallStatus *status);
uint8_t await_u8(uint64_t future, CallStatus *status);
uint16_t await_u16(uint64_t future, CallStatus *status);
uint64_t await_u64(uint64_t future, CallStatus *status);
ByteBuffer await_buffer(uint64_t future, CallStatus *status);

/* Monotonic time helpers for deadlines. */
struct timespec time_now(void);
struct timespec time_after_ms(struct timespec from, long ms);
long time_ms_between(struct timespec from, struct timespec to);
void sleep_until(const struct timespec *when);

#endif /* VORC_EXAMPLES_POLL_DRIVER_H_ */
