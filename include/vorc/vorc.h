/*
 * vorc: client library for the device hub.
 *
 * The one public header. Everything here is plain C: byte buffers, object
 * handles (uint64_t, never 0, one value per object, reference-counted) and
 * asynchronous calls driven through FutureHandle values.
 *
 * Ownership rules (see docs/c-interface.md):
 *   - Every ByteBuffer the library returns belongs to the caller until it is
 *     passed back: to a *_buffer_free function, to *_buffer_reserve, or as an
 *     argument of any export (arguments are always consumed, also on failure).
 *   - Every CallStatus passed in must start as code 0 with an empty
 *     error_buffer. The library writes it only on failure; after a non-zero
 *     code the caller owns error_buffer and frees it.
 *   - Every method consumes one reference to its receiver handle; clone the
 *     handle first to keep the object.
 *
 * Thread-safety: every function may be called from any thread.
 *
 * fork() (POSIX): a child process makes its own objects, which work as in
 * the parent. Handles made before the fork are refused in the child and
 * never block: a method or clone on one fails with code 2 (the text says
 * the object "was made before fork()"); a call started before the fork
 * reports Ready to poll, complete gives code 2, cancel does nothing; free
 * reports success but destroys nothing (the parent's object is left alone,
 * its memory stays allocated in the child).
 */
#ifndef VORC_VORC_H_
#define VORC_VORC_H_

#include <stdint.h>

#if defined(_WIN32)
/* On Windows, fixes the C calling convention on every export, so callers built with another
   default convention still match. Elsewhere VORC_CALL expands to nothing. */
#define VORC_CALL __cdecl
#if defined(VORC_BUILDING)
/* VORC_BUILDING marks the library's own build, which exports the symbols; a client build sees
   dllimport instead. */
#define VORC_EXPORT __declspec(dllexport)
#else
#define VORC_EXPORT __declspec(dllimport)
#endif
#else
#define VORC_CALL
#if defined(VORC_BUILDING)
/* Only the library build marks the exports default-visible, so they stay exported even when
   symbols are hidden by default; client code needs no attribute. */
#define VORC_EXPORT __attribute__((visibility("default")))
#else
#define VORC_EXPORT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A block of bytes allocated by the library. len <= capacity; data is null
 * only when capacity and len are 0. An empty buffer returned as a value may
 * carry the placeholder address 1 in data: test len, never data. */
typedef struct ByteBuffer {
  /* Allocated size in bytes; len counts the bytes in use and never exceeds it. */
  uint64_t capacity;
  uint64_t len;
  /* Comes from the library's allocator. The section below shares one allocator between both
     namespaces, so a buffer from either alloc function can go to either free function. */
  uint8_t *data;
} ByteBuffer;

/* Bytes lent by the caller for the duration of one call. */
typedef struct BorrowedBytes {
  /* A signed 32-bit length, so one borrowed span holds at most INT32_MAX (2147483647) bytes,
     unlike the 64-bit sizes of ByteBuffer. */
  int32_t len;
  /* The library does not own this memory. It reads it only during the call, so stack or static
     storage works, and the caller keeps and frees it afterwards. */
  const uint8_t *data;
} BorrowedBytes;

/* CallStatus.code values. */
enum {
  VORC_CALL_SUCCESS = 0,          /* error_buffer untouched */
  VORC_CALL_ERROR = 1,            /* declared error, encoded value */
  /* Unlike code 1, these bytes are text to show rather than a value to decode, and their length is
     error_buffer.len. */
  VORC_CALL_UNEXPECTED_ERROR = 2, /* UTF-8 message, no length prefix */
  VORC_CALL_CANCELLED = 3         /* empty error_buffer */
};

/* The out-parameter of every synchronous export and of every future complete. To reuse one, free
   any error_buffer left by a failure and reset it to code 0 with an empty buffer before passing it
   again. */
typedef struct CallStatus {
  /* Holds one of the four VORC_CALL_* values above, 0 to 3. */
  int8_t code;
  /* Written only when code becomes non-zero: an encoded error for code 1, message text for code 2,
     empty for code 3. */
  ByteBuffer error_buffer;
} CallStatus;

/* FuturePoll values passed to a FutureContinuation. */
enum {
  /* The result is available: call the complete function of the method's result family on the same
     handle, such as the buffer family for get_device_list, then free the handle. */
  VORC_FUTURE_READY = 0, /* call the family's complete function now */
  /* No result yet: call poll again with a continuation and wait for the next callback. */
  VORC_FUTURE_WAKE = 1   /* poll again */
};

/* Called by the library with the callback_data given to the poll that
 * stored it. Must return promptly and must not call poll, cancel, complete
 * or free of the same future before it returns. */
typedef void(VORC_CALL *FutureContinuation)(uint64_t callback_data,
                                            int8_t poll);

/* ---- Buffers and contract version (both namespaces, one allocator) ---- */

VORC_EXPORT ByteBuffer VORC_CALL ffi_vorc_buffer_alloc(uint64_t size,
                                                      CallStatus *status);
/* Copies the borrowed bytes into a new library buffer, because the borrowed memory is lent only
   for this one call; the caller may reuse its memory afterwards. */
VORC_EXPORT ByteBuffer VORC_CALL ffi_vorc_buffer_from_bytes(BorrowedBytes bytes,
                                                           CallStatus *status);
/* Takes the struct by value and consumes it; the caller's copy, data pointer included, must not be
   used after the call. */
VORC_EXPORT void VORC_CALL ffi_vorc_buffer_free(ByteBuffer buf,
                                                CallStatus *status);
/* Consumes buf and returns the buffer to use from then on; the data pointer of the old struct must
   not be used again. */
VORC_EXPORT ByteBuffer VORC_CALL ffi_vorc_buffer_reserve(ByteBuffer buf,
                                                        uint64_t additional,
                                                        CallStatus *status);
/* Takes no CallStatus, so it has no failure to report; the binding compares the value with the
   contract version it was made for. */
VORC_EXPORT uint32_t VORC_CALL ffi_vorc_contract_version(void);

/* The same four buffer operations under the vorlin_hub_common prefix, backed by the same allocator
   as the ffi_vorc_buffer_* functions. */
VORC_EXPORT ByteBuffer VORC_CALL
ffi_vorlin_hub_common_buffer_alloc(uint64_t size, CallStatus *status);
VORC_EXPORT ByteBuffer VORC_CALL
ffi_vorlin_hub_common_buffer_from_bytes(BorrowedBytes bytes, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_buffer_free(ByteBuffer buf,
                                                             CallStatus *status);
VORC_EXPORT ByteBuffer VORC_CALL ffi_vorlin_hub_common_buffer_reserve(
    ByteBuffer buf, uint64_t additional, CallStatus *status);
/* A separate contract version for the vorlin_hub_common namespace, checked on its own. */
VORC_EXPORT uint32_t VORC_CALL ffi_vorlin_hub_common_contract_version(void);

/* ---- Constructors ---- */

VORC_EXPORT uint64_t VORC_CALL vorc_fn_constructor_client_new(CallStatus *status);
/* Returns a new handle whose one reference the caller owns, as with client_new; release it with
   vorc_fn_free_trackinghistory. */
VORC_EXPORT uint64_t VORC_CALL
vorc_fn_constructor_trackinghistory_new(uint32_t capacity, CallStatus *status);

/* ---- Client: asynchronous methods, each returns a FutureHandle ----
 * Result families: connect, set/save_shot_delay, write_*, flash_settings,
 * reset_zero, zero, update_accessory_info_map: void; get_device_list,
 * get_accessory_map, get_screen_info_by_id: buffer; get/reset_shot_delay:
 * u16; read_register: u8; subscribe_*: u64 (a stream handle). */

VORC_EXPORT uint64_t VORC_CALL vorc_fn_method_client_connect(uint64_t ptr);
/* Each method below returns a FutureHandle at once and takes no CallStatus, so any failure
   surfaces in the CallStatus of that family's complete. Each method also consumes the ptr
   reference, so clone the client first to call it again. get_device_list is in the buffer family. */
VORC_EXPORT uint64_t VORC_CALL vorc_fn_method_client_get_device_list(uint64_t ptr);
/* Buffer family: complete returns the encoded map as a ByteBuffer the caller owns. */
VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_get_accessory_map(uint64_t ptr);
/* screen_id is a plain uint8_t, so any value from 0 to 255 can be sent; buffer family. */
VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_get_screen_info_by_id(uint64_t ptr, uint8_t screen_id);
/* device is consumed even if the call fails, so every call needs its own buffer. The delay comes
   back through the u16 family. */
VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_get_shot_delay(uint64_t ptr, ByteBuffer device);
/* Consumes device. delay_ms is 16-bit, 0 to 65535. Void family: complete returns nothing, and only
   its CallStatus tells success. */
VORC_EXPORT uint64_t VORC_CALL vorc_fn_method_client_set_shot_delay(
    uint64_t ptr, ByteBuffer device, uint16_t delay_ms);
/* Unlike set and save, this returns a value, a delay through the u16 family. */
VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_reset_shot_delay(uint64_t ptr, ByteBuffer device);
/* Consumes device; void family. */
VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_save_shot_delay(uint64_t ptr, ByteBuffer device);
/* Sends port, bank and address as single bytes; the u8 family's complete returns the register
   byte. */
VORC_EXPORT uint64_t VORC_CALL vorc_fn_method_client_read_register(
    uint64_t ptr, ByteBuffer device, uint8_t port, uint8_t bank,
    uint8_t address);
/* The same addressing as read_register plus the byte to write; void family. */
VORC_EXPORT uint64_t VORC_CALL vorc_fn_method_client_write_register(
    uint64_t ptr, ByteBuffer device, uint8_t port, uint8_t bank,
    uint8_t address, uint8_t data);
/* Consumes both the device and data buffers; tag is a single byte; void family. */
VORC_EXPORT uint64_t VORC_CALL vorc_fn_method_client_write_vendor(
    uint64_t ptr, ByteBuffer device, uint8_t tag, ByteBuffer data);
/* Consumes device; void family. */
VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_flash_settings(uint64_t ptr, ByteBuffer device);
/* Consumes device; void family. */
VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_reset_zero(uint64_t ptr, ByteBuffer device);
/* Consumes three buffers, device, translation and target, even if the call fails; void family. */
VORC_EXPORT uint64_t VORC_CALL vorc_fn_method_client_zero(
    uint64_t ptr, ByteBuffer device, ByteBuffer translation, ByteBuffer target);
/* The whole set of entries travels as one encoded buffer, which is consumed; void family. */
VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_update_accessory_info_map(uint64_t ptr,
                                                ByteBuffer entries);
/* The subscribe_* calls are in the u64 family. Their complete yields a stream handle the caller
   then owns like any other handle, released with the matching vorc_fn_free_*stream. */
VORC_EXPORT uint64_t VORC_CALL vorc_fn_method_client_subscribe_events(uint64_t ptr);
/* Yields a deviceliststream handle, whose next is in the buffer family. */
VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_subscribe_device_list(uint64_t ptr);
/* Consumes device and yields a shotdelaystream handle, whose next is in the u16 family. */
VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_subscribe_shot_delay(uint64_t ptr, ByteBuffer device);
/* Yields an accessorymapstream handle, whose next is in the buffer family. */
VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_subscribe_accessory_map(uint64_t ptr);

/* ---- Streams: asynchronous next ----
 * eventstream, deviceliststream, accessorymapstream: buffer;
 * shotdelaystream: u16. */

VORC_EXPORT uint64_t VORC_CALL vorc_fn_method_eventstream_next(uint64_t ptr);
/* Like every method, next consumes one reference to the stream, so clone the stream handle before
   each next to keep reading from it. */
VORC_EXPORT uint64_t VORC_CALL vorc_fn_method_deviceliststream_next(uint64_t ptr);
/* u16 family, the same result type as get_shot_delay. */
VORC_EXPORT uint64_t VORC_CALL vorc_fn_method_shotdelaystream_next(uint64_t ptr);
/* Buffer family; each returned buffer belongs to the caller. */
VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_accessorymapstream_next(uint64_t ptr);

/* ---- TrackingHistory and GeneralError: synchronous methods ---- */

VORC_EXPORT void VORC_CALL vorc_fn_method_trackinghistory_push(
    uint64_t ptr, ByteBuffer event, CallStatus *status);
/* Synchronous: failure shows in status rather than through a future. The returned buffer belongs
   to the caller. */
VORC_EXPORT ByteBuffer VORC_CALL
vorc_fn_method_trackinghistory_latest(uint64_t ptr, CallStatus *status);
/* timestamp is a uint32_t; the returned buffer belongs to the caller, as with latest. */
VORC_EXPORT ByteBuffer VORC_CALL vorc_fn_method_trackinghistory_get_closest(
    uint64_t ptr, uint32_t timestamp, CallStatus *status);
/* The report as bare UTF-8 bytes (no length prefix). */
VORC_EXPORT ByteBuffer VORC_CALL
vorc_fn_method_generalerror_message(uint64_t ptr, CallStatus *status);

/* ---- References: clone returns the handle passed; free drops one ---- */

VORC_EXPORT uint64_t VORC_CALL vorc_fn_clone_client(uint64_t ptr, CallStatus *status);
/* Creation and each clone give one reference; each method call and each free take one. So a handle
   cloned twice needs three releases in all, counting the consuming method calls. */
VORC_EXPORT void VORC_CALL vorc_fn_free_client(uint64_t ptr, CallStatus *status);
VORC_EXPORT uint64_t VORC_CALL vorc_fn_clone_eventstream(uint64_t ptr, CallStatus *status);
/* The same clone and free pairing for eventstream handles that subscribe_events returns. */
VORC_EXPORT void VORC_CALL vorc_fn_free_eventstream(uint64_t ptr, CallStatus *status);
VORC_EXPORT uint64_t VORC_CALL vorc_fn_clone_deviceliststream(uint64_t ptr, CallStatus *status);
/* The same for deviceliststream handles. */
VORC_EXPORT void VORC_CALL vorc_fn_free_deviceliststream(uint64_t ptr, CallStatus *status);
VORC_EXPORT uint64_t VORC_CALL vorc_fn_clone_shotdelaystream(uint64_t ptr, CallStatus *status);
/* The same for shotdelaystream handles. */
VORC_EXPORT void VORC_CALL vorc_fn_free_shotdelaystream(uint64_t ptr, CallStatus *status);
VORC_EXPORT uint64_t VORC_CALL vorc_fn_clone_accessorymapstream(uint64_t ptr, CallStatus *status);
/* The same for accessorymapstream handles. */
VORC_EXPORT void VORC_CALL vorc_fn_free_accessorymapstream(uint64_t ptr, CallStatus *status);
VORC_EXPORT uint64_t VORC_CALL vorc_fn_clone_trackinghistory(uint64_t ptr, CallStatus *status);
/* TrackingHistory handles come from the constructor rather than from a future; they are released
   the same way. */
VORC_EXPORT void VORC_CALL vorc_fn_free_trackinghistory(uint64_t ptr, CallStatus *status);
VORC_EXPORT uint64_t VORC_CALL vorc_fn_clone_generalerror(uint64_t ptr, CallStatus *status);
/* No constructor for GeneralError appears here, so every GeneralError handle the caller receives
   is released with this free. */
VORC_EXPORT void VORC_CALL vorc_fn_free_generalerror(uint64_t ptr, CallStatus *status);

/* ---- Interface checksums: compare with the values the binding was made for ---- */

VORC_EXPORT uint16_t VORC_CALL vorc_checksum_constructor_client_new(void);
/* A checksum differing from the value the binding expects means the binding and the library
   disagree on that export, and that export should not be called. */
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_client_connect(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_client_get_device_list(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_client_get_accessory_map(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_client_get_screen_info_by_id(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_client_get_shot_delay(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_client_set_shot_delay(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_client_reset_shot_delay(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_client_save_shot_delay(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_client_read_register(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_client_write_register(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_client_write_vendor(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_client_flash_settings(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_client_reset_zero(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_client_zero(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_client_update_accessory_info_map(void);
/* The four subscribe methods each have their own checksum, like the other client methods. */
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_client_subscribe_events(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_client_subscribe_device_list(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_client_subscribe_shot_delay(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_client_subscribe_accessory_map(void);
/* The stream next methods have checksums of their own, one per stream type. */
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_eventstream_next(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_deviceliststream_next(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_shotdelaystream_next(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_accessorymapstream_next(void);
/* Checksums cover every constructor and method in this header, but no clone, free, buffer or
   future function. */
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_constructor_trackinghistory_new(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_trackinghistory_push(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_trackinghistory_latest(void);
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_trackinghistory_get_closest(void);
/* The last checksum covers GeneralError's only method. */
VORC_EXPORT uint16_t VORC_CALL vorc_checksum_method_generalerror_message(void);

/* ---- Asynchronous calls: poll, cancel, complete, free per result family ---- */

VORC_EXPORT void VORC_CALL ffi_vorc_future_poll_u8(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
/* For each family, poll stores the continuation, and the library later calls it with callback_data
   and a FuturePoll value. After Ready comes one complete of the same family, then free. The family
   must match the result type of the method that made the handle. */
VORC_EXPORT void VORC_CALL ffi_vorc_future_cancel_u8(uint64_t handle);
/* u8 family, used by read_register. */
VORC_EXPORT uint8_t VORC_CALL ffi_vorc_future_complete_u8(uint64_t handle, CallStatus *status);
/* free ends all use of the handle and, under the continuation rule, must not be called from inside
   that handle's continuation. */
VORC_EXPORT void VORC_CALL ffi_vorc_future_free_u8(uint64_t handle);
VORC_EXPORT void VORC_CALL ffi_vorc_future_poll_i8(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorc_future_cancel_i8(uint64_t handle);
VORC_EXPORT int8_t VORC_CALL ffi_vorc_future_complete_i8(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorc_future_free_i8(uint64_t handle);
/* u16 family: get_shot_delay, reset_shot_delay and shotdelaystream_next. */
VORC_EXPORT void VORC_CALL ffi_vorc_future_poll_u16(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorc_future_cancel_u16(uint64_t handle);
VORC_EXPORT uint16_t VORC_CALL ffi_vorc_future_complete_u16(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorc_future_free_u16(uint64_t handle);
VORC_EXPORT void VORC_CALL ffi_vorc_future_poll_i16(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorc_future_cancel_i16(uint64_t handle);
VORC_EXPORT int16_t VORC_CALL ffi_vorc_future_complete_i16(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorc_future_free_i16(uint64_t handle);
VORC_EXPORT void VORC_CALL ffi_vorc_future_poll_u32(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorc_future_cancel_u32(uint64_t handle);
VORC_EXPORT uint32_t VORC_CALL ffi_vorc_future_complete_u32(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorc_future_free_u32(uint64_t handle);
VORC_EXPORT void VORC_CALL ffi_vorc_future_poll_i32(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorc_future_cancel_i32(uint64_t handle);
VORC_EXPORT int32_t VORC_CALL ffi_vorc_future_complete_i32(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorc_future_free_i32(uint64_t handle);
/* u64 family: the subscribe_* methods, whose result is a stream handle. */
VORC_EXPORT void VORC_CALL ffi_vorc_future_poll_u64(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorc_future_cancel_u64(uint64_t handle);
VORC_EXPORT uint64_t VORC_CALL ffi_vorc_future_complete_u64(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorc_future_free_u64(uint64_t handle);
VORC_EXPORT void VORC_CALL ffi_vorc_future_poll_i64(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorc_future_cancel_i64(uint64_t handle);
VORC_EXPORT int64_t VORC_CALL ffi_vorc_future_complete_i64(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorc_future_free_i64(uint64_t handle);
VORC_EXPORT void VORC_CALL ffi_vorc_future_poll_f32(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorc_future_cancel_f32(uint64_t handle);
VORC_EXPORT float VORC_CALL ffi_vorc_future_complete_f32(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorc_future_free_f32(uint64_t handle);
VORC_EXPORT void VORC_CALL ffi_vorc_future_poll_f64(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorc_future_cancel_f64(uint64_t handle);
VORC_EXPORT double VORC_CALL ffi_vorc_future_complete_f64(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorc_future_free_f64(uint64_t handle);
/* Buffer family: on success, complete returns a ByteBuffer the caller owns and must free through a
   *_buffer_free function or pass back into another export. */
VORC_EXPORT void VORC_CALL ffi_vorc_future_poll_buffer(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorc_future_cancel_buffer(uint64_t handle);
VORC_EXPORT ByteBuffer VORC_CALL ffi_vorc_future_complete_buffer(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorc_future_free_buffer(uint64_t handle);
/* Void family: connect, set and save_shot_delay, the write_* calls, flash_settings, reset_zero,
   zero and update_accessory_info_map; complete gives no value, only its status. */
VORC_EXPORT void VORC_CALL ffi_vorc_future_poll_void(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorc_future_cancel_void(uint64_t handle);
VORC_EXPORT void VORC_CALL ffi_vorc_future_complete_void(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorc_future_free_void(uint64_t handle);

/* A second set with the same signatures under the vorlin_hub_common prefix, covering the same
   result families. */
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_poll_u8(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_cancel_u8(uint64_t handle);
VORC_EXPORT uint8_t VORC_CALL ffi_vorlin_hub_common_future_complete_u8(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_free_u8(uint64_t handle);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_poll_i8(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_cancel_i8(uint64_t handle);
VORC_EXPORT int8_t VORC_CALL ffi_vorlin_hub_common_future_complete_i8(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_free_i8(uint64_t handle);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_poll_u16(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_cancel_u16(uint64_t handle);
VORC_EXPORT uint16_t VORC_CALL ffi_vorlin_hub_common_future_complete_u16(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_free_u16(uint64_t handle);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_poll_i16(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_cancel_i16(uint64_t handle);
VORC_EXPORT int16_t VORC_CALL ffi_vorlin_hub_common_future_complete_i16(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_free_i16(uint64_t handle);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_poll_u32(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_cancel_u32(uint64_t handle);
VORC_EXPORT uint32_t VORC_CALL ffi_vorlin_hub_common_future_complete_u32(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_free_u32(uint64_t handle);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_poll_i32(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_cancel_i32(uint64_t handle);
VORC_EXPORT int32_t VORC_CALL ffi_vorlin_hub_common_future_complete_i32(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_free_i32(uint64_t handle);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_poll_u64(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_cancel_u64(uint64_t handle);
VORC_EXPORT uint64_t VORC_CALL ffi_vorlin_hub_common_future_complete_u64(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_free_u64(uint64_t handle);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_poll_i64(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_cancel_i64(uint64_t handle);
VORC_EXPORT int64_t VORC_CALL ffi_vorlin_hub_common_future_complete_i64(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_free_i64(uint64_t handle);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_poll_f32(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_cancel_f32(uint64_t handle);
VORC_EXPORT float VORC_CALL ffi_vorlin_hub_common_future_complete_f32(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_free_f32(uint64_t handle);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_poll_f64(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_cancel_f64(uint64_t handle);
VORC_EXPORT double VORC_CALL ffi_vorlin_hub_common_future_complete_f64(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_free_f64(uint64_t handle);
/* Under this prefix too, the buffer family's complete returns a buffer the caller must free. */
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_poll_buffer(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_cancel_buffer(uint64_t handle);
VORC_EXPORT ByteBuffer VORC_CALL ffi_vorlin_hub_common_future_complete_buffer(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_free_buffer(uint64_t handle);
/* Void family under the vorlin_hub_common prefix. */
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_poll_void(uint64_t handle, FutureContinuation continuation, uint64_t callback_data);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_cancel_void(uint64_t handle);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_complete_void(uint64_t handle, CallStatus *status);
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_future_free_void(uint64_t handle);

/* ---- Descriptive metadata: one NUL-terminated UTF-8 JSON document each (docs/metadata.md) ---- */

VORC_EXPORT extern const char META_NAMESPACE_VORC[];
/* These arrays are declared without a size, so find the end of each at its NUL; sizeof cannot be
   used on them. */
VORC_EXPORT extern const char META_NAMESPACE_VORLIN_HUB_COMMON[];
/* Enum documents from the vorlin_hub_common namespace, listed beside its namespace document. */
VORC_EXPORT extern const char META_VORLIN_HUB_COMMON_ENUM_TRANSPORT[];
VORC_EXPORT extern const char META_VORLIN_HUB_COMMON_ENUM_EVENTSTRANSPORT[];
/* One interface document per handle type, seven in all, matching the seven clone and free pairs
   above. */
VORC_EXPORT extern const char META_VORC_INTERFACE_CLIENT[];
VORC_EXPORT extern const char META_VORC_INTERFACE_EVENTSTREAM[];
VORC_EXPORT extern const char META_VORC_INTERFACE_DEVICELISTSTREAM[];
VORC_EXPORT extern const char META_VORC_INTERFACE_SHOTDELAYSTREAM[];
VORC_EXPORT extern const char META_VORC_INTERFACE_ACCESSORYMAPSTREAM[];
VORC_EXPORT extern const char META_VORC_INTERFACE_TRACKINGHISTORY[];
VORC_EXPORT extern const char META_VORC_INTERFACE_GENERALERROR[];
/* One document per constructor and one per method, named after the export it describes. */
VORC_EXPORT extern const char META_VORC_CONSTRUCTOR_CLIENT_NEW[];
VORC_EXPORT extern const char META_VORC_CONSTRUCTOR_TRACKINGHISTORY_NEW[];
VORC_EXPORT extern const char META_VORC_METHOD_CLIENT_CONNECT[];
VORC_EXPORT extern const char META_VORC_METHOD_CLIENT_GET_DEVICE_LIST[];
VORC_EXPORT extern const char META_VORC_METHOD_CLIENT_GET_ACCESSORY_MAP[];
VORC_EXPORT extern const char META_VORC_METHOD_CLIENT_GET_SCREEN_INFO_BY_ID[];
VORC_EXPORT extern const char META_VORC_METHOD_CLIENT_GET_SHOT_DELAY[];
VORC_EXPORT extern const char META_VORC_METHOD_CLIENT_SET_SHOT_DELAY[];
VORC_EXPORT extern const char META_VORC_METHOD_CLIENT_RESET_SHOT_DELAY[];
VORC_EXPORT extern const char META_VORC_METHOD_CLIENT_SAVE_SHOT_DELAY[];
VORC_EXPORT extern const char META_VORC_METHOD_CLIENT_READ_REGISTER[];
VORC_EXPORT extern const char META_VORC_METHOD_CLIENT_WRITE_REGISTER[];
VORC_EXPORT extern const char META_VORC_METHOD_CLIENT_WRITE_VENDOR[];
VORC_EXPORT extern const char META_VORC_METHOD_CLIENT_FLASH_SETTINGS[];
VORC_EXPORT extern const char META_VORC_METHOD_CLIENT_RESET_ZERO[];
VORC_EXPORT extern const char META_VORC_METHOD_CLIENT_ZERO[];
VORC_EXPORT extern const char META_VORC_METHOD_CLIENT_UPDATE_ACCESSORY_INFO_MAP[];
VORC_EXPORT extern const char META_VORC_METHOD_CLIENT_SUBSCRIBE_EVENTS[];
VORC_EXPORT extern const char META_VORC_METHOD_CLIENT_SUBSCRIBE_DEVICE_LIST[];
VORC_EXPORT extern const char META_VORC_METHOD_CLIENT_SUBSCRIBE_SHOT_DELAY[];
VORC_EXPORT extern const char META_VORC_METHOD_CLIENT_SUBSCRIBE_ACCESSORY_MAP[];
VORC_EXPORT extern const char META_VORC_METHOD_EVENTSTREAM_NEXT[];
VORC_EXPORT extern const char META_VORC_METHOD_DEVICELISTSTREAM_NEXT[];
VORC_EXPORT extern const char META_VORC_METHOD_SHOTDELAYSTREAM_NEXT[];
VORC_EXPORT extern const char META_VORC_METHOD_ACCESSORYMAPSTREAM_NEXT[];
VORC_EXPORT extern const char META_VORC_METHOD_TRACKINGHISTORY_PUSH[];
VORC_EXPORT extern const char META_VORC_METHOD_TRACKINGHISTORY_LATEST[];
VORC_EXPORT extern const char META_VORC_METHOD_TRACKINGHISTORY_GET_CLOSEST[];
VORC_EXPORT extern const char META_VORC_METHOD_GENERALERROR_MESSAGE[];
/* One document per enum and per record; none of these types appears as a C type in this header. */
VORC_EXPORT extern const char META_VORC_ENUM_CLIENTERROR[];
VORC_EXPORT extern const char META_VORC_ENUM_EVENT[];
VORC_EXPORT extern const char META_VORC_ENUM_DEVICEEVENTKIND[];
VORC_EXPORT extern const char META_VORC_ENUM_PACKETDATA[];
VORC_EXPORT extern const char META_VORC_ENUM_ACCESSORYTYPE[];
VORC_EXPORT extern const char META_VORC_ENUM_ACCESSORYEVENTKIND[];
/* Record documents follow the enums, one per record type. */
VORC_EXPORT extern const char META_VORC_RECORD_DEVICE[];
VORC_EXPORT extern const char META_VORC_RECORD_DEVICEEVENT[];
VORC_EXPORT extern const char META_VORC_RECORD_TRACKINGEVENT[];
VORC_EXPORT extern const char META_VORC_RECORD_ACCELEROMETEREVENT[];
VORC_EXPORT extern const char META_VORC_RECORD_IMPACTEVENT[];
VORC_EXPORT extern const char META_VORC_RECORD_PACKETEVENT[];
VORC_EXPORT extern const char META_VORC_RECORD_VENDOREVENTPACKETDATA[];
VORC_EXPORT extern const char META_VORC_RECORD_PAIRINGRESULT[];
VORC_EXPORT extern const char META_VORC_RECORD_BATTERYEVENT[];
VORC_EXPORT extern const char META_VORC_RECORD_DONGLEPAIRINGRESULT[];
VORC_EXPORT extern const char META_VORC_RECORD_ACCESSORYEVENT[];
VORC_EXPORT extern const char META_VORC_RECORD_ACCESSORYINFO[];
VORC_EXPORT extern const char META_VORC_RECORD_ACCESSORYINFOMAPENTRY[];
VORC_EXPORT extern const char META_VORC_RECORD_ACCESSORYMAPENTRY[];
VORC_EXPORT extern const char META_VORC_RECORD_ACCESSORYSTATUS[];
VORC_EXPORT extern const char META_VORC_RECORD_POSE[];
VORC_EXPORT extern const char META_VORC_RECORD_SCREENINFO[];
/* The small matrix and vector records close the list. */
VORC_EXPORT extern const char META_VORC_RECORD_MATRIX3F32[];
VORC_EXPORT extern const char META_VORC_RECORD_MATRIX3X1F32[];
VORC_EXPORT extern const char META_VORC_RECORD_VECTOR2F32[];
VORC_EXPORT extern const char META_VORC_RECORD_VECTOR3F32[];

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VORC_VORC_H_ */
