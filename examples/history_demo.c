/* A TrackingHistory driven through the C interface, the way a binding
 * uses it: records are encoded and decoded by hand, every method call is
 * made with a cloned handle (a call consumes the reference it is given),
 * and every buffer the library returns is given back to it.
 *
 * The history keeps the 4 most recent tracking samples; the demo pushes 6,
 * asks for the latest one and for the ones closest to a few timestamps,
 * then shows how a malformed record is refused. Exits 0 when every call
 * behaved as expected. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "vorc/vorc.h"

/* ---- TrackingEvent record: 68 bytes, big-endian, fields in order ---- */

enum { RECORD_SIZE = 68 };

typedef struct TrackingSample {
  uint32_t timestamp;
  float aimpoint[2];    /* x, y */
  float rotation[3][3]; /* row by row: m11 m12 m13 m21 ... m33 */
  float translation[3]; /* x, y, z */
  float distance;
  uint32_t screen_id;
} TrackingSample;

static uint8_t *put_u32(uint8_t *at, uint32_t v) {
  at[0] = (uint8_t)(v >> 24);
  at[1] = (uint8_t)(v >> 16);
  at[2] = (uint8_t)(v >> 8);
  at[3] = (uint8_t)v;
  return at + 4;
}

static uint8_t *put_f32(uint8_t *at, float v) {
  uint32_t bits;
  memcpy(&bits, &v, sizeof bits);
  return put_u32(at, bits);
}

static const uint8_t *get_u32(const uint8_t *at, uint32_t *v) {
  *v = (uint32_t)at[0] << 24 | (uint32_t)at[1] << 16 | (uint32_t)at[2] << 8 |
       (uint32_t)at[3];
  return at + 4;
}

static const uint8_t *get_f32(const uint8_t *at, float *v) {
  uint32_t bits;
  at = get_u32(at, &bits);
  memcpy(v, &bits, sizeof bits);
  return at;
}

static void encode_sample(const TrackingSample *s, uint8_t out[RECORD_SIZE]) {
  uint8_t *at = out;
  at = put_u32(at, s->timestamp);
  for (int i = 0; i < 2; ++i) at = put_f32(at, s->aimpoint[i]);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) at = put_f32(at, s->rotation[r][c]);
  for (int i = 0; i < 3; ++i) at = put_f32(at, s->translation[i]);
  at = put_f32(at, s->distance);
  put_u32(at, s->screen_id);
}

static void decode_sample(const uint8_t in[RECORD_SIZE], TrackingSample *s) {
  const uint8_t *at = in;
  at = get_u32(at, &s->timestamp);
  for (int i = 0; i < 2; ++i) at = get_f32(at, &s->aimpoint[i]);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) at = get_f32(at, &s->rotation[r][c]);
  for (int i = 0; i < 3; ++i) at = get_f32(at, &s->translation[i]);
  at = get_f32(at, &s->distance);
  get_u32(at, &s->screen_id);
}

/* ---- Calling the library ---- */

static CallStatus fresh_status(void) {
  CallStatus s;
  memset(&s, 0, sizeof s);
  return s;
}

/* Prints a failed call's message and gives its buffer back. Returns 1 if
 * the call failed. */
static int report_failure(const char *what, CallStatus *s) {
  if (s->code == VORC_CALL_SUCCESS) return 0;
  printf("  %s failed with code %d:\n    ", what, s->code);
  for (uint64_t i = 0; i < s->error_buffer.len; ++i) {
    char c = (char)s->error_buffer.data[i];
    if (c == '\n')
      fputs("\n    ", stdout); /* keep later lines of the text indented */
    else
      putchar(c);
  }
  putchar('\n');
  CallStatus ignored = fresh_status();
  ffi_vorc_buffer_free(s->error_buffer, &ignored);
  *s = fresh_status();
  return 1;
}

/* Another reference to the history, to hand to one method call. */
static uint64_t ref(uint64_t history) {
  CallStatus s = fresh_status();
  return vorc_fn_clone_trackinghistory(history, &s);
}

static int push(uint64_t history, const uint8_t *bytes, int32_t len) {
  CallStatus s = fresh_status();
  BorrowedBytes borrowed = {len, bytes};
  ByteBuffer event = ffi_vorc_buffer_from_bytes(borrowed, &s);
  if (report_failure("buffer_from_bytes", &s)) return 1;
  /* The library owns `event` from here on, whatever the outcome. */
  vorc_fn_method_trackinghistory_push(ref(history), event, &s);
  return report_failure("push", &s);
}

static int push_sample(uint64_t history, const TrackingSample *sample) {
  uint8_t bytes[RECORD_SIZE];
  encode_sample(sample, bytes);
  return push(history, bytes, RECORD_SIZE);
}

/* Prints an optional TrackingEvent result (tag byte, then the record) and
 * gives the buffer back. Returns the timestamp, or -1 when absent or
 * malformed. */
static int64_t print_result(const char *label, ByteBuffer result) {
  int64_t timestamp = -1;
  if (result.len == 1 && result.data[0] == 0) {
    printf("  %-22s none\n", label);
  } else if (result.len == 1 + RECORD_SIZE && result.data[0] == 1) {
    TrackingSample s;
    decode_sample(result.data + 1, &s);
    printf("  %-22s t=%u aim=(%.2f, %.2f) distance=%.2f screen=%u\n", label,
           s.timestamp, s.aimpoint[0], s.aimpoint[1], s.distance, s.screen_id);
    timestamp = s.timestamp;
  } else {
    printf("  %-22s unexpected result of %llu bytes\n", label,
           (unsigned long long)result.len);
  }
  CallStatus ignored = fresh_status();
  ffi_vorc_buffer_free(result, &ignored);
  return timestamp;
}

static int64_t latest(uint64_t history) {
  CallStatus s = fresh_status();
  ByteBuffer result = vorc_fn_method_trackinghistory_latest(ref(history), &s);
  if (report_failure("latest", &s)) return -1;
  return print_result("latest:", result);
}

static int64_t closest(uint64_t history, uint32_t timestamp) {
  CallStatus s = fresh_status();
  ByteBuffer result =
      vorc_fn_method_trackinghistory_get_closest(ref(history), timestamp, &s);
  if (report_failure("get_closest", &s)) return -1;
  char label[40];
  snprintf(label, sizeof label, "closest to %u:", timestamp);
  return print_result(label, result);
}

int main(void) {
  int failures = 0;
  CallStatus s = fresh_status();

  uint64_t history = vorc_fn_constructor_trackinghistory_new(4, &s);
  if (report_failure("new", &s)) return 1;
  printf("A history of 4 samples.\n");
  failures += latest(history) != -1; /* empty: none */

  /* Six samples about 16 ms apart: the first two are evicted. */
  printf("Pushing 6 samples (t = 1000 ... 1083):\n");
  const uint32_t times[] = {1000, 1016, 1033, 1050, 1066, 1083};
  for (int i = 0; i < 6; ++i) {
    TrackingSample sample = {
        .timestamp = times[i],
        .aimpoint = {0.10f * (float)i, -0.05f * (float)i},
        .rotation = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        .translation = {0.0f, 0.0f, 2.5f},
        .distance = 2.5f + 0.01f * (float)i,
        .screen_id = 1,
    };
    failures += push_sample(history, &sample);
  }

  failures += latest(history) != 1083;
  failures += closest(history, 1000) != 1033; /* 1000 and 1016 are gone */
  failures += closest(history, 1041) != 1033; /* 8 before, 9 after */
  /* 8 either side: a tie goes to the lower slot. The ring has wrapped, so
   * slot 0 holds 1066 and slot 3 the older 1050. */
  failures += closest(history, 1058) != 1066;
  failures += closest(history, 5000) != 1083;

  /* A record with one byte too many is refused and nothing is stored. */
  printf("Pushing a record with a junk byte at the end:\n");
  uint8_t junk[RECORD_SIZE + 1];
  TrackingSample extra = {.timestamp = 2000};
  encode_sample(&extra, junk);
  junk[RECORD_SIZE] = 0xEE;
  failures += push(history, junk, (int32_t)sizeof junk) != 1;
  failures += latest(history) != 1083;

  /* Our own reference is the last one: this destroys the history. */
  vorc_fn_free_trackinghistory(history, &s);
  failures += report_failure("free", &s);

  if (failures != 0) {
    printf("Done, with %d unexpected outcomes.\n", failures);
    return 1;
  }
  printf("Done.\n");
  return 0;
}
