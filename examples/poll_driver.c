#define _POSIX_C_SOURCE 200809L

#include "poll_driver.h"

#include <errno.h>

const FutureFamily FUTURE_VOID = {ffi_vorc_future_poll_void,
                                  ffi_vorc_future_cancel_void,
                                  ffi_vorc_future_free_void};
const FutureFamily FUTURE_U8 = {ffi_vorc_future_poll_u8,
                                ffi_vorc_future_cancel_u8,
                                ffi_vorc_future_free_u8};
const FutureFamily FUTURE_U16 = {ffi_vorc_future_poll_u16,
                                 ffi_vorc_future_cancel_u16,
                                 ffi_vorc_future_free_u16};
const FutureFamily FUTURE_U64 = {ffi_vorc_future_poll_u64,
                                 ffi_vorc_future_cancel_u64,
                                 ffi_vorc_future_free_u64};
const FutureFamily FUTURE_BUFFER = {ffi_vorc_future_poll_buffer,
                                    ffi_vorc_future_cancel_buffer,
                                    ffi_vorc_future_free_buffer};

/* ---- Time ---- */

/* Deadlines are on the monotonic clock where condition variables can wait
 * on it. mingw-w64's winpthread cannot (its condition variables wait on
 * the real-time clock only), so Windows builds use that clock throughout. */
#if defined(_WIN32)
#define DRIVER_CLOCK CLOCK_REALTIME
#else
#define DRIVER_CLOCK CLOCK_MONOTONIC
#endif

struct timespec time_now(void) {
  struct timespec now;
  clock_gettime(DRIVER_CLOCK, &now);
  return now;
}

struct timespec time_after_ms(struct timespec from, long ms) {
  from.tv_sec += ms / 1000;
  from.tv_nsec += (ms % 1000) * 1000000L;
  if (from.tv_nsec >= 1000000000L) {
    from.tv_sec += 1;
    from.tv_nsec -= 1000000000L;
  }
  return from;
}

long time_ms_between(struct timespec from, struct timespec to) {
  return (long)(to.tv_sec - from.tv_sec) * 1000 +
         (to.tv_nsec - from.tv_nsec) / 1000000L;
}

void sleep_until(const struct timespec *when) {
  while (clock_nanosleep(DRIVER_CLOCK, TIMER_ABSTIME, when, NULL) == EINTR) {
  }
}

/* ---- Polling ---- */

/* The continuation. It may run on this thread inside poll, cancel or free,
 * or on the library's runtime thread; either way it only records the code
 * and wakes the waiting thread, and never calls back into the future. */
static void VORC_CALL on_progress(uint64_t callback_data, int8_t poll) {
  PendingCall *call = (PendingCall *)(uintptr_t)callback_data;
  pthread_mutex_lock(&call->mutex);
  call->code = poll;
  call->answered = 1;
  pthread_cond_signal(&call->changed);
  pthread_mutex_unlock(&call->mutex);
}

static void poll_once(PendingCall *call) {
  pthread_mutex_lock(&call->mutex);
  call->answered = 0;
  pthread_mutex_unlock(&call->mutex);
  call->family->poll(call->future, on_progress, (uint64_t)(uintptr_t)call);
}

void pending_start(PendingCall *call, uint64_t future,
                   const FutureFamily *family) {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
#if !defined(_WIN32)
  pthread_condattr_setclock(&attributes, DRIVER_CLOCK);
#endif
  pthread_cond_init(&call->changed, &attributes);
  pthread_condattr_destroy(&attributes);
  pthread_mutex_init(&call->mutex, NULL);
  call->future = future;
  call->family = family;
  poll_once(call);
}

int pending_wait(PendingCall *call, const struct timespec *deadline) {
  for (;;) {
    pthread_mutex_lock(&call->mutex);
    int timed_out = 0;
    while (!call->answered && !timed_out) {
      if (deadline == NULL)
        pthread_cond_wait(&call->changed, &call->mutex);
      else
        timed_out = pthread_cond_timedwait(&call->changed, &call->mutex,
                                           deadline) == ETIMEDOUT;
    }
    int answered = call->answered;
    int8_t code = call->code;
    pthread_mutex_unlock(&call->mutex);
    if (!answered) return 0;
    if (code == VORC_FUTURE_READY) return 1;
    poll_once(call); /* Wake: the call may progress now */
  }
}

void pending_release(PendingCall *call) {
  /* free calls a stored continuation (with Ready) before it returns, so
   * nothing touches `call` afterwards. */
  call->family->release(call->future);
  pthread_cond_destroy(&call->changed);
  pthread_mutex_destroy(&call->mutex);
}

int pending_run_within(PendingCall *call, uint64_t future,
                       const FutureFamily *family, long limit_ms) {
  pending_start(call, future, family);
  struct timespec limit = time_after_ms(time_now(), limit_ms);
  if (pending_wait(call, &limit)) return 1;
  pending_release(call);
  return 0;
}

/* Polls until Ready; past the time limit, cancels (the call's stored
 * continuation then gets Ready at once and complete reports code 3). */
static void run_to_ready(PendingCall *call, uint64_t future,
                         const FutureFamily *family) {
  pending_start(call, future, family);
  struct timespec limit = time_after_ms(time_now(), CALL_TIME_LIMIT_MS);
  if (pending_wait(call, &limit)) return;
  family->cancel(future);
  pending_wait(call, NULL);
}

void await_void(uint64_t future, CallStatus *status) {
  PendingCall call;
  run_to_ready(&call, future, &FUTURE_VOID);
  ffi_vorc_future_complete_void(future, status);
  pending_release(&call);
}

uint8_t await_u8(uint64_t future, CallStatus *status) {
  PendingCall call;
  run_to_ready(&call, future, &FUTURE_U8);
  uint8_t value = ffi_vorc_future_complete_u8(future, status);
  pending_release(&call);
  return value;
}

uint16_t await_u16(uint64_t future, CallStatus *status) {
  PendingCall call;
  run_to_ready(&call, future, &FUTURE_U16);
  uint16_t value = ffi_vorc_future_complete_u16(future, status);
  pending_release(&call);
  return value;
}

uint64_t await_u64(uint64_t future, CallStatus *status) {
  PendingCall call;
  run_to_ready(&call, future, &FUTURE_U64);
  uint64_t value = ffi_vorc_future_complete_u64(future, status);
  pending_release(&call);
  return value;
}

ByteBuffer await_buffer(uint64_t future, CallStatus *status) {
  PendingCall call;
  run_to_ready(&call, future, &FUTURE_BUFFER);
  ByteBuffer value = ffi_vorc_future_complete_buffer(future, status);
  pending_release(&call);
  return value;
}
