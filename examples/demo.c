/* A tour of the vorc C interface against a running hub.
 *
 *   demo [--seconds N]
 *
 * Connects a Client to the hub on "@vhub.sock", then, section by section:
 * the device list, the accessory map, screen 0, each device's shot delay,
 * one register, a shot delay change (watched on a shot delay stream and
 * undone afterwards), the first update of a device list stream, and N
 * seconds (default 5) of live events: events per second by kind and the
 * latest aim point per device, while every tracking sample goes into a
 * TrackingHistory. Ends with a summary and a history query.
 *
 * The rules the code follows (README.md, "Calling the library from C"):
 * every method takes over one reference to its receiver, so each call gets
 * a clone of our handle; every argument buffer is taken over by the call;
 * every buffer the library returns is given back with ffi_vorc_buffer_free.
 * Asynchronous calls are driven by poll_driver.c, records are encoded and
 * decoded by records.c, failures turned into text by call_errors.c.
 *
 * Exit status: 0 when every call behaved, 1 when the hub is not there or
 * a call failed, 2 for a bad command line. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "call_errors.h"
#include "poll_driver.h"
#include "records.h"
#include "vorc/vorc.h"

enum { HISTORY_CAPACITY = 1024, STREAM_WAIT_MS = 1000 };

/* The latest aim point of one device. */
typedef struct AimPoint {
  uint8_t uuid[6];
  char name[64];
  float x, y;
} AimPoint;

typedef struct Tour {
  uint64_t client;  /* our reference; each method call gets a clone */
  uint64_t history; /* likewise */
  DeviceList devices;
  int failures;                /* calls that did not behave */
  uint64_t events[KIND_COUNT]; /* by kind; index 0 counts unreadable ones */
  AimPoint aims[MAX_DEVICES];
  int aim_count;
  uint64_t pushed; /* tracking samples pushed into the history */
  uint32_t first_timestamp, last_timestamp;
  int stream_restarts; /* the hub ended the event stream and came back */
} Tour;

static uint64_t client_ref(const Tour *t) {
  return vorc_fn_clone_client(t->client, NULL);
}

static void heading(const char *title) { printf("\n== %s\n", title); }

/* ---- Connecting ---- */

static int connect_to_hub(Tour *t) {
  CallStatus status = {0};
  await_void(vorc_fn_method_client_connect(client_ref(t)), &status);
  if (status.code == VORC_CALL_SUCCESS) {
    printf("connected to the hub on @vhub.sock\n");
    return 1;
  }
  char *text = take_failure_text(&status, GENERAL_ERROR);
  fprintf(stderr,
          "no hub on @vhub.sock: start vhub-sim (or the hub) and try again\n"
          "  connect failed: ");
  print_indented(stderr, text != NULL ? text : "?", "  ");
  free(text);
  return 0;
}

/* ---- Queries ---- */

static void print_device(const DeviceRecord *d) {
  char uuid[18], firmware[24] = "none", product[8] = "none";
  format_uuid(d->uuid, uuid);
  if (d->has_firmware)
    snprintf(firmware, sizeof firmware, "%u.%u.%u", d->firmware[0],
             d->firmware[1], d->firmware[2]);
  if (d->has_product_id)
    snprintf(product, sizeof product, "0x%04x", d->product_id);
  printf("  \"%s\"\n", d->name);
  printf("      uuid %s, transport %s, firmware %s, product id %s\n", uuid,
         transport_name(d->transport), firmware, product);
  printf("      events over %s (%s), capabilities 0x%02x\n",
         events_transport_name(d->events_transport),
         d->events_connected ? "connected" : "not connected", d->capabilities);
}

static void show_devices(Tour *t) {
  heading("Devices");
  CallStatus status = {0};
  ByteBuffer list = await_buffer(
      vorc_fn_method_client_get_device_list(client_ref(t)), &status);
  if (report_failure("get_device_list", &status, GENERAL_ERROR)) {
    t->failures++;
    return;
  }
  int ok = decode_device_list(list, &t->devices);
  ffi_vorc_buffer_free(list, NULL);
  if (!ok) {
    fprintf(stderr, "get_device_list: malformed result\n");
    t->devices.count = 0;
    t->failures++;
    return;
  }
  if (t->devices.count == 0) printf("  (none)\n");
  for (int i = 0; i < t->devices.count; ++i) print_device(&t->devices.items[i]);
  if (t->devices.omitted > 0) printf("  ... and %d more\n", t->devices.omitted);
}

static void print_accessory(const AccessoryEntry *a) {
  uint8_t address[6];
  char text[18];
  for (int i = 0; i < 6; ++i) address[i] = (uint8_t)(a->key >> (8 * i));
  format_uuid(address, text);
  printf("  %s  \"%s\"  %s, %s, ", text, a->name, accessory_type_name(a->type),
         a->connected ? "connected" : "not connected");
  if (a->has_assignment)
    printf("assigned to 0x%012llx\n", (unsigned long long)a->assignment);
  else
    printf("unassigned\n");
}

static void show_accessories(Tour *t) {
  heading("Accessories");
  CallStatus status = {0};
  ByteBuffer map = await_buffer(
      vorc_fn_method_client_get_accessory_map(client_ref(t)), &status);
  if (report_failure("get_accessory_map", &status, GENERAL_ERROR)) {
    t->failures++;
    return;
  }
  AccessoryMap accessories;
  int ok = decode_accessory_map(map, &accessories);
  ffi_vorc_buffer_free(map, NULL);
  if (!ok) {
    fprintf(stderr, "get_accessory_map: malformed result\n");
    t->failures++;
    return;
  }
  if (accessories.count == 0) printf("  (none)\n");
  for (int i = 0; i < accessories.count; ++i)
    print_accessory(&accessories.items[i]);
  if (accessories.omitted > 0)
    printf("  ... and %d more\n", accessories.omitted);
}

static void show_screen(Tour *t, uint8_t id) {
  printf("\n== Screen %u\n", id);
  CallStatus status = {0};
  ByteBuffer info = await_buffer(
      vorc_fn_method_client_get_screen_info_by_id(client_ref(t), id), &status);
  /* A hub without this screen answers with an error status, which reaches
   * us as NotConnected: not a failure of the demo. */
  if (client_error_of(&status) == CLIENT_ERROR_NOT_CONNECTED) {
    free(take_failure_text(&status, CLIENT_ERROR));
    printf("  the hub reports no screen %u\n", id);
    return;
  }
  if (report_failure("get_screen_info_by_id", &status, CLIENT_ERROR)) {
    t->failures++;
    return;
  }
  ScreenRecord screen;
  int ok = decode_screen(info, &screen);
  ffi_vorc_buffer_free(info, NULL);
  if (!ok) {
    fprintf(stderr, "get_screen_info_by_id: malformed result\n");
    t->failures++;
    return;
  }
  static const char *const corners[4] = {"top-left", "top-right", "bottom-left",
                                         "bottom-right"};
  for (int c = 0; c < 4; ++c)
    printf("  %-12s (%.3f, %.3f)\n", corners[c], screen.corners[c][0],
           screen.corners[c][1]);
}

/* One device's shot delay; 0 if the call failed. */
static int get_delay(Tour *t, const DeviceRecord *d, uint16_t *delay_ms) {
  CallStatus status = {0};
  *delay_ms = await_u16(
      vorc_fn_method_client_get_shot_delay(client_ref(t), device_argument(d)),
      &status);
  if (report_failure("get_shot_delay", &status, CLIENT_ERROR)) {
    t->failures++;
    return 0;
  }
  return 1;
}

static void show_shot_delays(Tour *t) {
  heading("Shot delays");
  for (int i = 0; i < t->devices.count; ++i) {
    const DeviceRecord *d = &t->devices.items[i];
    uint16_t delay_ms;
    if (get_delay(t, d, &delay_ms))
      printf("  %-24s %u ms\n", d->name, delay_ms);
  }
}

static void show_register(Tour *t, const DeviceRecord *d) {
  heading("Reading a register");
  CallStatus status = {0};
  uint8_t value = await_u8(vorc_fn_method_client_read_register(
                               client_ref(t), device_argument(d), 0, 0, 0x00),
                           &status);
  if (report_failure("read_register", &status, CLIENT_ERROR))
    t->failures++;
  else
    printf("  %s: port 0, bank 0, address 0x00 = 0x%02x\n", d->name, value);
}

/* ---- Commands and streams ---- */

static int set_delay(Tour *t, const DeviceRecord *d, uint16_t delay_ms) {
  CallStatus status = {0};
  await_void(vorc_fn_method_client_set_shot_delay(client_ref(t),
                                                  device_argument(d), delay_ms),
             &status);
  if (report_failure("set_shot_delay", &status, CLIENT_ERROR)) {
    t->failures++;
    return 0;
  }
  printf("  set_shot_delay(%u ms): done\n", delay_ms);
  return 1;
}

/* The next value of a shot delay stream, if one comes within a second. */
static void show_delay_update(Tour *t, uint64_t stream, const char *label) {
  PendingCall call;
  uint64_t next = vorc_fn_method_shotdelaystream_next(
      vorc_fn_clone_shotdelaystream(stream, NULL));
  if (!pending_run_within(&call, next, &FUTURE_U16, STREAM_WAIT_MS)) {
    printf("  stream: no %s within 1 s\n", label);
    return;
  }
  CallStatus status = {0};
  uint16_t delay_ms = ffi_vorc_future_complete_u16(next, &status);
  pending_release(&call);
  if (report_failure("ShotDelayStream.next", &status, CLIENT_ERROR))
    t->failures++;
  else
    printf("  stream: %s %u ms\n", label, delay_ms);
}

/* Sets another shot delay, reads it back, watches it on a shot delay
 * stream and puts the old value back. */
static void change_shot_delay(Tour *t, const DeviceRecord *d) {
  printf("\n== Changing the shot delay of %s\n", d->name);
  CallStatus status = {0};
  uint64_t stream = await_u64(vorc_fn_method_client_subscribe_shot_delay(
                                  client_ref(t), device_argument(d)),
                              &status);
  if (report_failure("subscribe_shot_delay", &status, CLIENT_ERROR))
    t->failures++;
  else
    show_delay_update(t, stream, "value");
  uint16_t before, now;
  if (get_delay(t, d, &before) &&
      set_delay(t, d, before <= 65525 ? before + 10 : before - 10)) {
    if (get_delay(t, d, &now))
      printf("  get_shot_delay: %u ms (was %u ms)\n", now, before);
    if (stream != 0) show_delay_update(t, stream, "update");
    set_delay(t, d, before);
  }
  if (stream != 0) vorc_fn_free_shotdelaystream(stream, NULL);
}

static void show_device_list_stream(Tour *t) {
  heading("Device list stream");
  CallStatus status = {0};
  uint64_t stream = await_u64(
      vorc_fn_method_client_subscribe_device_list(client_ref(t)), &status);
  if (report_failure("subscribe_device_list", &status, CLIENT_ERROR)) {
    t->failures++;
    return;
  }
  PendingCall call;
  uint64_t next = vorc_fn_method_deviceliststream_next(
      vorc_fn_clone_deviceliststream(stream, NULL));
  if (pending_run_within(&call, next, &FUTURE_BUFFER, STREAM_WAIT_MS)) {
    ByteBuffer list = ffi_vorc_future_complete_buffer(next, &status);
    pending_release(&call);
    DeviceList devices;
    if (report_failure("DeviceListStream.next", &status, CLIENT_ERROR))
      t->failures++;
    else if (decode_device_list(list, &devices))
      printf("  first update: %d device(s)\n", devices.count + devices.omitted);
    ffi_vorc_buffer_free(list, NULL);
  } else {
    printf("  no update within 1 s\n");
  }
  /* Freeing the last reference closes the subscription. */
  vorc_fn_free_deviceliststream(stream, NULL);
}

/* ---- Live events ---- */

/* An event stream with at most one `next` in flight, which may stay
 * pending from one second of the live view into the next. */
typedef struct EventPump {
  uint64_t stream;
  PendingCall next;
  int waiting;          /* `next` is in flight */
  uint64_t unconverted; /* items the library could not convert (code 2) */
} EventPump;

enum { PUMP_END = -1, PUMP_IDLE = 0, PUMP_EVENT = 1 };

/* The next event if one arrives before `deadline`. An item that cannot be
 * read (refused by the library, or malformed) is returned with kind 0. */
static int pump_event(EventPump *p, const struct timespec *deadline,
                      EventRecord *event) {
  if (!p->waiting) {
    pending_start(&p->next,
                  vorc_fn_method_eventstream_next(
                      vorc_fn_clone_eventstream(p->stream, NULL)),
                  &FUTURE_BUFFER);
    p->waiting = 1;
  }
  if (!pending_wait(&p->next, deadline)) return PUMP_IDLE;
  CallStatus status = {0};
  ByteBuffer item = ffi_vorc_future_complete_buffer(p->next.future, &status);
  pending_release(&p->next);
  p->waiting = 0;
  /* Code 1 is StreamEnd: the stream is over. Code 2 is a message the
   * library could not convert: that one is lost, the stream goes on. */
  int ended = status.code == VORC_CALL_ERROR;
  event->kind = 0;
  if (status.code == VORC_CALL_SUCCESS) {
    if (!decode_event(item, event)) event->kind = 0;
  } else if (!ended && p->unconverted++ == 0) {
    report_failure("EventStream.next", &status, CLIENT_ERROR);
  } else {
    free(take_failure_text(&status, CLIENT_ERROR)); /* told once is enough */
  }
  ffi_vorc_buffer_free(item, NULL);
  return ended ? PUMP_END : PUMP_EVENT;
}

static void push_sample(Tour *t, const TrackingSample *sample) {
  CallStatus status = {0};
  vorc_fn_method_trackinghistory_push(
      vorc_fn_clone_trackinghistory(t->history, NULL),
      tracking_argument(sample), &status);
  if (report_failure("TrackingHistory.push", &status, NO_DECLARED_ERROR)) {
    t->failures++;
    return;
  }
  if (t->pushed++ == 0) t->first_timestamp = sample->timestamp;
  t->last_timestamp = sample->timestamp;
}

static void note_aim(Tour *t, const EventRecord *e) {
  int i = 0;
  while (i < t->aim_count && memcmp(t->aims[i].uuid, e->device.uuid, 6) != 0)
    ++i;
  if (i == t->aim_count) {
    if (t->aim_count == MAX_DEVICES) return;
    t->aim_count++;
    memcpy(t->aims[i].uuid, e->device.uuid, 6);
  }
  memcpy(t->aims[i].name, e->device.name, sizeof t->aims[i].name);
  t->aims[i].x = e->tracking.aimpoint[0];
  t->aims[i].y = e->tracking.aimpoint[1];
}

static void take_event(Tour *t, const EventRecord *e, uint64_t *counts) {
  counts[e->kind]++;
  t->events[e->kind]++;
  if (e->kind == 0) t->failures++;
  if (e->kind != KIND_TRACKING) return;
  note_aim(t, e);
  push_sample(t, &e->tracking);
}

static const char *kind_label(int kind) {
  return kind == 0 ? "unreadable" : event_kind_name((EventKind)kind);
}

static void print_second(const Tour *t, int second, const uint64_t *counts) {
  uint64_t all = 0;
  for (int k = 0; k < KIND_COUNT; ++k) all += counts[k];
  printf("  [%2d s] %5llu events", second, (unsigned long long)all);
  const char *separator = ": ";
  for (int k = 0; k < KIND_COUNT; ++k) {
    if (counts[k] == 0) continue;
    printf("%s%s %llu", separator, kind_label(k),
           (unsigned long long)counts[k]);
    separator = ", ";
  }
  printf("\n");
  for (int i = 0; i < t->aim_count; ++i)
    printf("         aim of %-24s (%9.3f, %9.3f)\n", t->aims[i].name,
           t->aims[i].x, t->aims[i].y);
}

/* Opens the event stream. A first attempt reports its failure; retries
 * while the hub is away fail quietly. */
static int open_events(Tour *t, EventPump *p, int report) {
  CallStatus status = {0};
  uint64_t stream =
      await_u64(vorc_fn_method_client_subscribe_events(client_ref(t)), &status);
  if (status.code != VORC_CALL_SUCCESS) {
    if (report)
      report_failure("subscribe_events", &status, CLIENT_ERROR);
    else
      free(take_failure_text(&status, CLIENT_ERROR));
    return 0;
  }
  p->stream = stream;
  return 1;
}

static void close_events(EventPump *p) {
  if (p->waiting) pending_release(&p->next); /* abandons that `next` */
  p->waiting = 0;
  vorc_fn_free_eventstream(p->stream, NULL);
  p->stream = 0;
}

/* A hub that goes away ends the stream (StreamEnd). The view then
 * subscribes again every RETRY_MS until the hub is back: the client's
 * connection comes back by itself on the next call. */
enum { RETRY_MS = 200 };

static void live_view(Tour *t, int seconds) {
  printf("\n== Live events for %d s\n", seconds);
  EventPump pump = {.waiting = 0};
  if (!open_events(t, &pump, 1)) {
    t->failures++;
    return;
  }
  struct timespec start = time_now();
  for (int second = 1; second <= seconds; ++second) {
    uint64_t counts[KIND_COUNT] = {0};
    struct timespec tick = time_after_ms(start, 1000L * second);
    EventRecord event;
    while (time_ms_between(time_now(), tick) > 0) {
      if (pump.stream == 0) {
        if (open_events(t, &pump, 0)) {
          printf("  the hub is back: subscribed again\n");
          continue;
        }
        struct timespec retry = time_after_ms(time_now(), RETRY_MS);
        sleep_until(time_ms_between(retry, tick) > 0 ? &retry : &tick);
        continue;
      }
      int got = pump_event(&pump, &tick, &event);
      if (got == PUMP_IDLE) break;
      if (got == PUMP_EVENT) {
        take_event(t, &event, counts);
        continue;
      }
      printf("  the hub ended the event stream: subscribing again\n");
      t->stream_restarts++;
      close_events(&pump);
    }
    print_second(t, second, counts);
  }
  if (pump.stream != 0) close_events(&pump);
  else t->failures++; /* the hub did not come back */
}

/* ---- Summary ---- */

static void print_sample(const char *label, ByteBuffer result, Tour *t) {
  TrackingSample s;
  int present = decode_optional_tracking(result, &s);
  ffi_vorc_buffer_free(result, NULL);
  if (present < 0) {
    fprintf(stderr, "%s: malformed result\n", label);
    t->failures++;
  } else if (present == 0) {
    printf("    %-26s none\n", label);
  } else {
    printf("    %-26s t=%u aim (%.3f, %.3f) distance %.2f screen %u\n", label,
           s.timestamp, s.aimpoint[0], s.aimpoint[1], s.distance, s.screen_id);
  }
}

static void query_history(Tour *t) {
  printf("  tracking history: %llu sample(s) pushed, keeps the last %d\n",
         (unsigned long long)t->pushed, HISTORY_CAPACITY);
  CallStatus status = {0};
  ByteBuffer latest = vorc_fn_method_trackinghistory_latest(
      vorc_fn_clone_trackinghistory(t->history, NULL), &status);
  if (report_failure("TrackingHistory.latest", &status, NO_DECLARED_ERROR))
    t->failures++;
  else
    print_sample("latest:", latest, t);
  /* Halfway between the first and the last sample pushed. */
  uint32_t wanted =
      t->first_timestamp + (t->last_timestamp - t->first_timestamp) / 2;
  ByteBuffer closest = vorc_fn_method_trackinghistory_get_closest(
      vorc_fn_clone_trackinghistory(t->history, NULL), wanted, &status);
  char label[40];
  snprintf(label, sizeof label, "closest to t=%u:", wanted);
  if (report_failure("TrackingHistory.get_closest", &status, NO_DECLARED_ERROR))
    t->failures++;
  else
    print_sample(label, closest, t);
}

static void summary(Tour *t) {
  heading("Summary");
  uint64_t all = 0;
  for (int k = 0; k < KIND_COUNT; ++k) all += t->events[k];
  printf("  events received: %llu\n", (unsigned long long)all);
  for (int k = 0; k < KIND_COUNT; ++k)
    if (t->events[k] > 0)
      printf("    %-22s %8llu\n", kind_label(k),
             (unsigned long long)t->events[k]);
  if (t->stream_restarts > 0)
    printf("  event stream restarts: %d\n", t->stream_restarts);
  query_history(t);
  printf("  calls that failed: %d\n", t->failures);
}

/* ---- Main ---- */

static int parse_seconds(int argc, char **argv) {
  if (argc == 1) return 5;
  char *end = NULL;
  long seconds = argc == 3 ? strtol(argv[2], &end, 10) : -1;
  if (argc != 3 || strcmp(argv[1], "--seconds") != 0 || *end != '\0' ||
      end == argv[2] || seconds < 0 || seconds > 3600) {
    fprintf(stderr, "usage: %s [--seconds N]   (N from 0 to 3600)\n", argv[0]);
    return -1;
  }
  return (int)seconds;
}

static void tour_devices(Tour *t) {
  show_shot_delays(t);
  if (t->devices.count == 0) {
    printf("  (no devices: nothing to read or change)\n");
    return;
  }
  show_register(t, &t->devices.items[0]);
  change_shot_delay(t, &t->devices.items[0]);
}

int main(int argc, char **argv) {
  int seconds = parse_seconds(argc, argv);
  if (seconds < 0) return 2;
  setvbuf(stdout, NULL, _IOLBF, 0); /* keep the order of stdout and stderr */
  printf("vorc demo: interface contract %u\n", ffi_vorc_contract_version());

  static Tour tour; /* zero-initialised; large enough to keep off the stack */
  CallStatus status = {0};
  tour.client = vorc_fn_constructor_client_new(&status);
  if (report_failure("Client.new", &status, NO_DECLARED_ERROR)) return 1;
  tour.history =
      vorc_fn_constructor_trackinghistory_new(HISTORY_CAPACITY, &status);
  if (report_failure("TrackingHistory.new", &status, NO_DECLARED_ERROR)) {
    vorc_fn_free_client(tour.client, NULL);
    return 1;
  }

  int connected = connect_to_hub(&tour);
  if (connected) {
    show_devices(&tour);
    show_accessories(&tour);
    show_screen(&tour, 0);
    tour_devices(&tour);
    show_device_list_stream(&tour);
    live_view(&tour, seconds);
    summary(&tour);
  }

  /* Our last references: this destroys both objects. */
  vorc_fn_free_trackinghistory(tour.history, NULL);
  vorc_fn_free_client(tour.client, NULL);
  return connected && tour.failures == 0 ? 0 : 1;
}
