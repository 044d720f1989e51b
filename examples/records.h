/* The records the demo exchanges with the library, and their byte
 * encoding: fields in declared order, no padding, numbers big-endian,
 * strings and lists as a 32-bit count then the elements, optionals as a tag
 * byte (0 absent, 1 present) then the value, enums as a 32-bit variant
 * number counted from 1 then the variant's payload.
 *
 * Decoders read from a Reader over a result buffer and never read past its
 * end: a short or malformed buffer sets `failed` and the decoder returns 0.
 * They copy what they keep, so the buffer can be freed right after.
 * No shared state: any thread may call any function. */
#ifndef VORC_EXAMPLES_RECORDS_H_
#define VORC_EXAMPLES_RECORDS_H_

#include <stdint.h>

#include "vorc/vorc.h"

typedef struct Reader {
  const uint8_t *at;
  uint64_t left;
  int failed;
} Reader;

Reader reader_of(ByteBuffer buffer);
/* 1 when every byte was read and nothing failed. */
int reader_finished(const Reader *r);

/* ---- Device ---- */

enum { TRANSPORT_USB = 1, TRANSPORT_USB_MUX = 2, TRANSPORT_UDP_MUX = 3 };
enum { EVENTS_WIRED = 1, EVENTS_BLUETOOTH = 2 };

typedef struct DeviceRecord {
  uint8_t uuid[6];
  int32_t transport;
  uint8_t capabilities;
  int has_firmware;
  uint16_t firmware[3]; /* major, minor, patch */
  int32_t events_transport;
  int events_connected;
  int has_product_id;
  uint16_t product_id;
  char name[64]; /* NUL-terminated; the library passes at most 32 bytes */
} DeviceRecord;

enum { MAX_DEVICES = 16 };

typedef struct DeviceList {
  int count;   /* entries in `items` */
  int omitted; /* devices beyond MAX_DEVICES, decoded but not kept */
  DeviceRecord items[MAX_DEVICES];
} DeviceList;

int decode_device_list(ByteBuffer buffer, DeviceList *out);
/* A Device argument for a Client method (the caller passes it on, and the
 * method takes it over). Returns an empty buffer if allocation failed. */
ByteBuffer device_argument(const DeviceRecord *device);
const char *transport_name(int32_t transport);
const char *events_transport_name(int32_t events_transport);
/* "01:02:03:04:05:06" into out (18 bytes). */
void format_uuid(const uint8_t uuid[6], char out[18]);

/* ---- Accessory map ---- */

typedef struct AccessoryEntry {
  uint64_t key; /* the 6-byte accessory address, byte 0 least significant */
  char name[64];
  int32_t type; /* 1 DryFireMag, 2 MantisX */
  int has_assignment;
  uint64_t assignment;
  int connected;
} AccessoryEntry;

enum { MAX_ACCESSORIES = 16 };

typedef struct AccessoryMap {
  int count;
  int omitted;
  AccessoryEntry items[MAX_ACCESSORIES];
} AccessoryMap;

int decode_accessory_map(ByteBuffer buffer, AccessoryMap *out);
const char *accessory_type_name(int32_t type);

/* ---- ScreenInfo ---- */

typedef struct ScreenRecord {
  uint8_t id;
  float corners[4][2]; /* top-left, top-right, bottom-left, bottom-right */
} ScreenRecord;

int decode_screen(ByteBuffer buffer, ScreenRecord *out);

/* ---- TrackingEvent (68 bytes) ---- */

enum { TRACKING_RECORD_SIZE = 68 };

typedef struct TrackingSample {
  uint32_t timestamp;
  float aimpoint[2];
  float rotation[3][3]; /* row by row */
  float translation[3];
  float distance;
  uint32_t screen_id;
} TrackingSample;

/* A TrackingEvent argument for TrackingHistory.push. */
ByteBuffer tracking_argument(const TrackingSample *sample);
/* An optional TrackingEvent result (latest, get_closest): 1 present, 0
 * absent, -1 malformed. */
int decode_optional_tracking(ByteBuffer buffer, TrackingSample *out);

/* ---- Event ---- */

/* What an Event carries: a device event of one of the nine device event
 * kinds (numbered as DeviceEventKind), a dongle pairing result, or an
 * accessory event. */
typedef enum EventKind {
  KIND_ACCELEROMETER = 1,
  KIND_TRACKING,
  KIND_IMPACT,
  KIND_ZERO_RESULT,
  KIND_SAVE_ZERO_RESULT,
  KIND_PACKET,
  KIND_CAPABILITIES_CHANGED,
  KIND_PAIRING_RESULT,
  KIND_BATTERY,
  KIND_DONGLE_PAIRING,
  KIND_ACCESSORY,
  KIND_COUNT
} EventKind;

typedef struct EventRecord {
  EventKind kind;
  DeviceRecord device;     /* device events */
  TrackingSample tracking; /* KIND_TRACKING */
} EventRecord;

int decode_event(ByteBuffer buffer, EventRecord *out);
const char *event_kind_name(EventKind kind);

#endif /* VORC_EXAMPLES_RECORDS_H_ */
