// The exported constructor and methods of TrackingHistory.
#include <memory>
#include <optional>

#include "include/vorc/vorc.h"
#include "vorc/boundary/arguments.h"
#include "vorc/boundary/call_status.h"
#include "vorc/boundary/objects.h"
#include "vorc/src/ffi_common/tracking_conversion.h"
#include "vorc/src/tracking_history/tracking_history.h"

namespace vorc {
namespace {

using ffi_common::TrackingEvent;

// An empty history gives nullopt, which stays nullopt as a record and is lowered as an absent
// optional rather than as a TrackingEvent.
ByteBuffer lower_optional(
    const std::optional<vorlin_hub_common::TrackingEvent>& event) {
  std::optional<TrackingEvent> record;
  if (event) record = ffi_common::to_record(*event);
  return lower(record);
}

uint64_t history_new(uint32_t capacity, CallStatus* status) {
  // If constructing the history throws, the call yields the fallback 0 passed to guarded instead
  // of a handle.
  return guarded(status, uint64_t{0}, [&] {
    return new_handle(std::make_shared<TrackingHistory>(capacity));
  });
}

void history_push(uint64_t ptr, ByteBuffer event, CallStatus* status) {
  ArgBuffer event_arg(event);
  guarded_void(status, [&] {
    auto self = take_receiver<TrackingHistory>(ptr);
    // The record is lifted and converted to the domain type before push takes the history's mutex,
    // so decoding never happens while the lock is held.
    TrackingEvent record = event_arg.lift<TrackingEvent>("event");
    self->push(ffi_common::to_domain(record));
  });
}

ByteBuffer history_latest(uint64_t ptr, CallStatus* status) {
  // kNullBuffer is the fallback result when the receiver lookup or the history call throws.
  return guarded(status, kNullBuffer, [&] {
    auto self = take_receiver<TrackingHistory>(ptr);
    return lower_optional(self->latest());
  });
}

ByteBuffer history_get_closest(uint64_t ptr, uint32_t timestamp,
                               CallStatus* status) {
  return guarded(status, kNullBuffer, [&] {
    auto self = take_receiver<TrackingHistory>(ptr);
    // timestamp is passed straight to the ring, which chooses the closest event.
    return lower_optional(self->closest(timestamp));
  });
}

}  // namespace
}  // namespace vorc

extern "C" {

// Each exported entry point forwards its arguments unchanged to the matching function in the
// anonymous namespace, where the guarded wrapper handles failures.
VORC_EXPORT uint64_t VORC_CALL
vorc_fn_constructor_trackinghistory_new(uint32_t capacity, CallStatus* status) {
  return vorc::history_new(capacity, status);
}

VORC_EXPORT void VORC_CALL vorc_fn_method_trackinghistory_push(
    uint64_t ptr, ByteBuffer event, CallStatus* status) {
  vorc::history_push(ptr, event, status);
}

VORC_EXPORT ByteBuffer VORC_CALL
vorc_fn_method_trackinghistory_latest(uint64_t ptr, CallStatus* status) {
  return vorc::history_latest(ptr, status);
}

VORC_EXPORT ByteBuffer VORC_CALL vorc_fn_method_trackinghistory_get_closest(
    uint64_t ptr, uint32_t timestamp, CallStatus* status) {
  return vorc::history_get_closest(ptr, timestamp, status);
}

}  // extern "C"
