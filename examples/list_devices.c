/* Prints the name of every device the hub knows. Builds with any C
 * compiler on Linux, and on Windows with MSVC or mingw-w64 (no extra DLL):
 * it needs only vorc and the system's lock and condition variable. */
#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L
#endif
#include <stdio.h>

#include "vorc/vorc.h"

#ifdef _WIN32
#include <windows.h>
static SRWLOCK lock = SRWLOCK_INIT;
static CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
#define LOCK() AcquireSRWLockExclusive(&lock)
#define UNLOCK() ReleaseSRWLockExclusive(&lock)
#define SIGNAL() WakeConditionVariable(&changed)
#define WAIT() SleepConditionVariableSRW(&changed, &lock, INFINITE, 0)
#else
#include <pthread.h>
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
#define LOCK() pthread_mutex_lock(&lock)
#define UNLOCK() pthread_mutex_unlock(&lock)
#define SIGNAL() pthread_cond_signal(&changed)
#define WAIT() pthread_cond_wait(&changed, &lock)
#endif

/* Drives a call until it is Ready: poll, sleep until the continuation has
 * run (on this thread or on the library's), poll again on Wake. */
static int8_t answer = -1; /* what the continuation was given; -1: nothing */

static void VORC_CALL on_progress(uint64_t data, int8_t code) {
  (void)data;
  LOCK();
  answer = code;
  SIGNAL();
  UNLOCK();
}

static void run(uint64_t call,
                void(VORC_CALL *poll)(uint64_t, FutureContinuation, uint64_t)) {
  for (int8_t code = VORC_FUTURE_WAKE; code == VORC_FUTURE_WAKE;) {
    poll(call, on_progress, 0);
    LOCK();
    while (answer < 0) WAIT();
    code = answer;
    answer = -1;
    UNLOCK();
  }
}

/* connect and get_device_list fail with a GeneralError (code 1: its handle,
 * 8 bytes big-endian) or an unexpected error (code 2: the message). */
static int fail(const char *what, CallStatus *s) {
  ByteBuffer text = s->error_buffer;
  if (s->code == VORC_CALL_ERROR && text.len == 8) {
    uint64_t error = 0;
    for (int i = 0; i < 8; ++i) error = error << 8 | text.data[i];
    ffi_vorc_buffer_free(s->error_buffer, NULL);
    text = vorc_fn_method_generalerror_message(error, NULL); /* takes it over */
  }
  fprintf(stderr, "%s failed: %.*s\n", what, (int)text.len,
          text.len > 0 ? (const char *)text.data : "");
  ffi_vorc_buffer_free(text, NULL);
  return 1;
}

/* The n-byte big-endian number at *pos (0 past the end); moves *pos on. */
static uint32_t take(ByteBuffer b, uint64_t *pos, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i, ++*pos)
    v = v << 8 | (*pos < b.len ? b.data[*pos] : 0);
  return v;
}

int main(void) {
  CallStatus s = {0};
  uint64_t client = vorc_fn_constructor_client_new(&s); /* cannot fail */
  uint64_t call =
      vorc_fn_method_client_connect(vorc_fn_clone_client(client, NULL));
  run(call, ffi_vorc_future_poll_void);
  ffi_vorc_future_complete_void(call, &s);
  ffi_vorc_future_free_void(call);
  if (s.code != VORC_CALL_SUCCESS) {
    vorc_fn_free_client(client, NULL);
    return fail("connect to the hub on @vhub.sock", &s);
  }
  call = vorc_fn_method_client_get_device_list(client); /* takes our last ref */
  run(call, ffi_vorc_future_poll_buffer);
  ByteBuffer list = ffi_vorc_future_complete_buffer(call, &s);
  ffi_vorc_future_free_buffer(call);
  if (s.code != VORC_CALL_SUCCESS) return fail("get_device_list", &s);

  /* A count, then per Device: uuid (count, bytes), transport, capabilities,
   * firmware (tag [, count, u16s]), events transport, events connected,
   * product id (tag [, u16]), name (count, UTF-8). */
  uint64_t pos = 0;
  uint32_t count = take(list, &pos, 4);
  for (uint32_t i = 0; i < count && pos < list.len; ++i) {
    pos += (uint64_t)take(list, &pos, 4) + 4 + 1;
    if (take(list, &pos, 1)) pos += 2 * (uint64_t)take(list, &pos, 4);
    pos += 4 + 1;
    if (take(list, &pos, 1)) pos += 2;
    uint32_t len = take(list, &pos, 4);
    if (pos + len > list.len) break; /* malformed: stop */
    printf("%.*s\n", (int)len, (const char *)list.data + pos);
    pos += len;
  }
  ffi_vorc_buffer_free(list, NULL);
  return 0;
}
