/*
 * Decodes the library's big-endian result buffers (device lists, accessory maps, screen info,
 * optional tracking samples, events) into fixed-size C structs, and encodes device and tracking
 * records into argument buffers. Reads go through a Reader that moves a cursor and sets a failed
 * flag on any short or invalid read. After that, every later read yields zero, so each decoder
 * reads straight through without checks and asks reader_finished once at the end. Writes fill a
 * 128-byte Writer that is then copied into a library buffer. Lists keep at most MAX_DEVICES or
 * MAX_ACCESSORIES items and count the rest in omitted.
 */
#include "records.h"

#include <stdio.h>
#include <string.h>

/* ---- Reading ---- */

Reader reader_of(ByteBuffer buffer) {
  /* The cursor starts at the buffer's first byte, with all of its bytes left and no failure. */
  Reader r = {buffer.data, buffer.len, 0};
  return r;
}

/* Success needs both no failed read and no bytes left over, so a buffer with trailing bytes is
   refused just like a short one. */
int reader_finished(const Reader *r) { return !r->failed && r->left == 0; }

/* The next n bytes, or NULL (and the reader failed) if fewer remain. */
static const uint8_t *take(Reader *r, uint64_t n) {
  /* Once failed, every later take fails too, even for n = 0, so one bad read poisons the rest of
     the decode. */
  if (r->failed || r->left < n) {
    r->failed = 1;
    return NULL;
  }
  const uint8_t *at = r->at;
  r->at += n;
  r->left -= n;
  return at;
}

static uint64_t read_be(Reader *r, int size) {
  const uint8_t *at = take(r, (uint64_t)size);
  uint64_t value = 0;
  /* Most significant byte first: bytes 01 02 give 0x0102 = 258. When take failed, at is NULL and
     the value stays 0. */
  for (int i = 0; at != NULL && i < size; ++i) value = value << 8 | at[i];
  return value;
}

static uint8_t read_u8(Reader *r) { return (uint8_t)read_be(r, 1); }
static uint16_t read_u16(Reader *r) { return (uint16_t)read_be(r, 2); }
static uint32_t read_u32(Reader *r) { return (uint32_t)read_be(r, 4); }
/* The u32 bits are reinterpreted, so ff ff ff ff reads as -1. */
static int32_t read_i32(Reader *r) { return (int32_t)read_u32(r); }
static uint64_t read_u64(Reader *r) { return read_be(r, 8); }

static float read_f32(Reader *r) {
  uint32_t bits = read_u32(r);
  float value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

/* bool and the tag of an optional value: one byte, 0 or 1. */
static int read_flag(Reader *r) {
  uint8_t byte = read_u8(r);
  /* Any byte other than 0 or 1 fails the reader; the result is still whether the byte was 1. */
  if (byte > 1) r->failed = 1;
  return byte == 1;
}

/* The count in front of a string, bytes or list: never negative. */
static uint32_t read_count(Reader *r) {
  int32_t count = read_i32(r);
  /* A negative count such as -1 fails the reader and yields 0, so no caller loops over or skips a
     huge unsigned value. */
  if (count < 0) r->failed = 1;
  return r->failed ? 0 : (uint32_t)count;
}

/* A string, cut to fit `out` and NUL-terminated. */
static void read_text(Reader *r, char *out, size_t size) {
  uint32_t len = read_count(r);
  const uint8_t *bytes = take(r, len);
  /* At most size - 1 bytes are kept so the terminator fits: with size 8 and a 20-byte string, 7
     are copied. All len bytes are still consumed, which keeps the reader aligned. Missing bytes
     leave out empty. */
  size_t kept = bytes == NULL ? 0 : len < size - 1 ? len : size - 1;
  if (kept > 0) memcpy(out, bytes, kept);
  out[kept] = '\0';
}

/* A string or bytes value the demo does not keep. */
static void skip_sized(Reader *r) { take(r, read_count(r)); }

/* ---- Writing arguments ---- */

typedef struct Writer {
  /* Callers keep each record within these 128 bytes, since put_be and put_sized write without
     checking. */
  uint8_t bytes[128];
  int32_t len;
} Writer;

static void put_be(Writer *w, uint64_t value, int size) {
  /* Writes high byte first: 0x0102 with size 2 gives 01 then 02, matching read_be. */
  for (int i = size - 1; i >= 0; --i)
    w->bytes[w->len++] = (uint8_t)(value >> (8 * i));
}

static void put_f32(Writer *w, float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  put_be(w, bits, 4);
}

static void put_sized(Writer *w, const void *data, uint32_t len) {
  /* Same layout the Reader expects: a 4-byte count, then the raw bytes. */
  put_be(w, len, 4);
  memcpy(w->bytes + w->len, data, len);
  w->len += (int32_t)len;
}

/* Copies the written bytes into a library buffer for an argument. */
static ByteBuffer to_argument(const Writer *w) {
  CallStatus status = {0};
  BorrowedBytes bytes = {w->len, w->bytes};
  ByteBuffer buffer = ffi_vorc_buffer_from_bytes(bytes, &status);
  /* On failure the error buffer is given back and an all-zero buffer is returned instead. */
  if (status.code != VORC_CALL_SUCCESS) {
    ffi_vorc_buffer_free(status.error_buffer, NULL);
    ByteBuffer empty = {0, 0, NULL};
    return empty;
  }
  return buffer;
}

/* ---- Device ---- */

static void read_device(Reader *r, DeviceRecord *d) {
  memset(d, 0, sizeof *d);
  /* The uuid's count must equal the field's size. Its bytes are still taken so the fields after it
     line up. */
  if (read_count(r) != sizeof d->uuid) r->failed = 1;
  const uint8_t *uuid = take(r, sizeof d->uuid);
  if (uuid != NULL) memcpy(d->uuid, uuid, sizeof d->uuid);
  d->transport = read_i32(r);
  d->capabilities = read_u8(r);
  d->has_firmware = read_flag(r);
  if (d->has_firmware) {
    /* Firmware, when present, must be a list of exactly three u16 values. */
    if (read_count(r) != 3) r->failed = 1;
    for (int i = 0; i < 3; ++i) d->firmware[i] = read_u16(r);
  }
  d->events_transport = read_i32(r);
  d->events_connected = read_flag(r);
  d->has_product_id = read_flag(r);
  if (d->has_product_id) d->product_id = read_u16(r);
  read_text(r, d->name, sizeof d->name);
}

int decode_device_list(ByteBuffer buffer, DeviceList *out) {
  Reader r = reader_of(buffer);
  out->count = out->omitted = 0;
  uint32_t count = read_count(&r);
  /* The loop stops at the first failure, so a huge count in a short buffer ends as soon as the
     bytes run out. */
  for (uint32_t i = 0; i < count && !r.failed; ++i) {
    DeviceRecord spare;
    DeviceRecord *d = &spare;
    /* Devices beyond MAX_DEVICES are decoded into a throwaway record so the reader still moves
       past them; only omitted records that they existed. */
    if (out->count < MAX_DEVICES)
      d = &out->items[out->count++];
    else
      out->omitted++;
    read_device(&r, d);
  }
  return reader_finished(&r);
}

ByteBuffer device_argument(const DeviceRecord *d) {
  /* Fields go out in the order read_device reads them, with flags written as 0 or 1, so a decoded
     record encodes back to the same layout. */
  Writer w = {.len = 0};
  put_sized(&w, d->uuid, sizeof d->uuid);
  put_be(&w, (uint32_t)d->transport, 4);
  put_be(&w, d->capabilities, 1);
  put_be(&w, d->has_firmware != 0, 1);
  if (d->has_firmware) {
    put_be(&w, 3, 4);
    for (int i = 0; i < 3; ++i) put_be(&w, d->firmware[i], 2);
  }
  put_be(&w, (uint32_t)d->events_transport, 4);
  put_be(&w, d->events_connected != 0, 1);
  put_be(&w, d->has_product_id != 0, 1);
  if (d->has_product_id) put_be(&w, d->product_id, 2);
  put_sized(&w, d->name, (uint32_t)strlen(d->name));
  return to_argument(&w);
}

/* Unknown values give "?" rather than NULL, so the result can always be printed. */
const char *transport_name(int32_t transport) {
  switch (transport) {
    case TRANSPORT_USB:
      return "Usb";
    case TRANSPORT_USB_MUX:
      return "UsbMux";
    case TRANSPORT_UDP_MUX:
      return "UdpMux";
    default:
      return "?";
  }
}

const char *events_transport_name(int32_t events_transport) {
  switch (events_transport) {
    case EVENTS_WIRED:
      return "Wired";
    case EVENTS_BLUETOOTH:
      return "Bluetooth";
    default:
      return "?";
  }
}

/* out needs 18 chars: six two-digit pairs, five colons and the terminator. */
void format_uuid(const uint8_t uuid[6], char out[18]) {
  snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", uuid[0], uuid[1], uuid[2],
           uuid[3], uuid[4], uuid[5]);
}

/* ---- Accessory map ---- */

static void read_accessory_info(Reader *r, AccessoryEntry *a) {
  read_text(r, a->name, sizeof a->name);
  a->type = read_i32(r);
  a->has_assignment = read_flag(r);
  if (a->has_assignment) a->assignment = read_u64(r);
}

int decode_accessory_map(ByteBuffer buffer, AccessoryMap *out) {
  Reader r = reader_of(buffer);
  out->count = out->omitted = 0;
  uint32_t count = read_count(&r);
  for (uint32_t i = 0; i < count && !r.failed; ++i) {
    AccessoryEntry spare;
    AccessoryEntry *a = &spare;
    if (out->count < MAX_ACCESSORIES)
      a = &out->items[out->count++];
    else
      out->omitted++;
    /* Zeroing first leaves assignment at 0 whenever its flag is absent, because
       read_accessory_info only writes it when set. */
    memset(a, 0, sizeof *a);
    a->key = read_u64(&r);
    read_accessory_info(&r, a); /* AccessoryStatus: info, then connected */
    a->connected = read_flag(&r);
  }
  return reader_finished(&r);
}

const char *accessory_type_name(int32_t type) {
  switch (type) {
    case 1:
      return "DryFireMag";
    case 2:
      return "MantisX";
    default:
      return "?";
  }
}

/* ---- ScreenInfo ---- */

int decode_screen(ByteBuffer buffer, ScreenRecord *out) {
  Reader r = reader_of(buffer);
  /* A ScreenInfo is one id byte, then four corners of x, y floats: 1 + 4 × 8 = 33 bytes exactly. */
  out->id = read_u8(&r);
  for (int corner = 0; corner < 4; ++corner)
    for (int axis = 0; axis < 2; ++axis)
      out->corners[corner][axis] = read_f32(&r);
  return reader_finished(&r);
}

/* ---- TrackingEvent ---- */

static void read_tracking(Reader *r, TrackingSample *s) {
  /* Same 68-byte layout as the history demo: timestamp, aimpoint, rotation row by row,
     translation, distance, screen id. */
  s->timestamp = read_u32(r);
  for (int i = 0; i < 2; ++i) s->aimpoint[i] = read_f32(r);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) s->rotation[row][col] = read_f32(r);
  for (int i = 0; i < 3; ++i) s->translation[i] = read_f32(r);
  s->distance = read_f32(r);
  s->screen_id = read_u32(r);
}

ByteBuffer tracking_argument(const TrackingSample *s) {
  Writer w = {.len = 0};
  put_be(&w, s->timestamp, 4);
  for (int i = 0; i < 2; ++i) put_f32(&w, s->aimpoint[i]);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) put_f32(&w, s->rotation[row][col]);
  for (int i = 0; i < 3; ++i) put_f32(&w, s->translation[i]);
  put_f32(&w, s->distance);
  put_be(&w, s->screen_id, 4);
  return to_argument(&w);
}

int decode_optional_tracking(ByteBuffer buffer, TrackingSample *out) {
  Reader r = reader_of(buffer);
  int present = read_flag(&r);
  if (present) read_tracking(&r, out);
  /* Returns 1 with out filled, 0 for an absent value (a lone 0 byte), or -1 for a malformed buffer
     or one with bytes left over. */
  return reader_finished(&r) ? present : -1;
}

/* ---- Event ---- */

/* DeviceEventKind: the variant number, then its payload. Only a tracking
 * sample is kept; the other payloads are read past. */
static void read_device_event_kind(Reader *r, EventRecord *e) {
  int32_t kind = read_i32(r);
  switch (kind) {
    case KIND_ACCELEROMETER:
      /* 40 bytes are skipped without being decoded. */
      take(r, 4 + 3 * 3 * 4);
      break;
    case KIND_TRACKING:
      read_tracking(r, &e->tracking);
      break;
    case KIND_IMPACT:
      take(r, 4);
      break;
    case KIND_ZERO_RESULT:
    case KIND_SAVE_ZERO_RESULT:
      read_flag(r);
      break;
    case KIND_PACKET:
      read_u8(r);             /* packet type code */
      if (read_i32(r) == 2) { /* PacketData.VendorEvent: len, data */
        read_u8(r);
        skip_sized(r);
      }
      break;
    case KIND_CAPABILITIES_CHANGED:
      break;
    case KIND_PAIRING_RESULT:
      read_flag(r);  /* success */
      skip_sized(r); /* paired_address */
      skip_sized(r); /* paired_name */
      skip_sized(r); /* error */
      break;
    case KIND_BATTERY:
      read_u8(r);   /* percent */
      read_flag(r); /* charging */
      break;
    /* An unknown variant fails the reader and leaves kind at its zeroed value. */
    default:
      r->failed = 1;
      return;
  }
  /* The wire variant number is stored directly as the EventKind, so the KIND_ values must equal
     those numbers. */
  e->kind = (EventKind)kind;
}

static void read_accessory_event(Reader *r) {
  AccessoryEntry info;
  read_accessory_info(r, &info);
  int32_t kind = read_i32(r); /* Connect, Disconnect, AssignmentChange */
  /* Kinds 1 and 3 carry an optional u64; kind 2 carries nothing; any other kind fails the reader. */
  if (kind == 1 || kind == 3) {
    if (read_flag(r)) read_u64(r);
  } else if (kind != 2) {
    r->failed = 1;
  }
}

static void read_dongle_pairing(Reader *r) {
  skip_sized(r); /* dongle_id */
  read_flag(r);  /* success */
  skip_sized(r); /* paired_address */
  skip_sized(r); /* paired_name */
  skip_sized(r); /* error */
}

int decode_event(ByteBuffer buffer, EventRecord *out) {
  Reader r = reader_of(buffer);
  memset(out, 0, sizeof *out);
  /* Only variants 1, 2 and 3 are known; any other returns 0 at once, without checking the rest of
     the buffer. */
  switch (read_i32(&r)) { /* Event variant */
    case 1:
      read_accessory_event(&r);
      out->kind = KIND_ACCESSORY;
      break;
    case 2: /* DeviceEvent: device, kind */
      read_device(&r, &out->device);
      read_device_event_kind(&r, out);
      break;
    case 3:
      read_dongle_pairing(&r);
      out->kind = KIND_DONGLE_PAIRING;
      break;
    default:
      return 0;
  }
  return reader_finished(&r);
}

const char *event_kind_name(EventKind kind) {
  static const char *const names[KIND_COUNT] = {
      [KIND_ACCELEROMETER] = "accelerometer",
      [KIND_TRACKING] = "tracking",
      [KIND_IMPACT] = "impact",
      [KIND_ZERO_RESULT] = "zero-result",
      [KIND_SAVE_ZERO_RESULT] = "save-zero-result",
      [KIND_PACKET] = "packet",
      [KIND_CAPABILITIES_CHANGED] = "capabilities-changed",
      [KIND_PAIRING_RESULT] = "pairing-result",
      [KIND_BATTERY] = "battery",
      [KIND_DONGLE_PAIRING] = "dongle-pairing",
      [KIND_ACCESSORY] = "accessory",
  };
  /* Zero and anything at or above KIND_COUNT map to "?" instead of indexing outside the table. */
  return kind > 0 && kind < KIND_COUNT ? names[kind] : "?";
}
