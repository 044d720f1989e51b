// The exported next methods of the four stream objects (streams.h).
#include "include/vorc/vorc.h"
#include "vorc/boundary/async_call.h"
#include "vorc/boundary/objects.h"
#include "vorc/src/client/streams.h"

namespace vorc {
namespace {

uint64_t event_next(uint64_t ptr) {
  // start_call is told the result family of the call: Buffer here, since next_event completes with
  // an encoded record.
  return start_call<Family::kBuffer>(
      [&] { return next_event(take_receiver<EventStream>(ptr)); });
}

uint64_t device_list_next(uint64_t ptr) {
  // Like the event stream, the device list completes as an encoded buffer.
  return start_call<Family::kBuffer>(
      [&] { return next_device_list(take_receiver<DeviceListStream>(ptr)); });
}

uint64_t shot_delay_next(uint64_t ptr) {
  // Shot delays complete with a plain u16, so this is the only call here that uses the U16 family.
  return start_call<Family::kU16>(
      [&] { return next_shot_delay(take_receiver<ShotDelayStream>(ptr)); });
}

uint64_t accessory_map_next(uint64_t ptr) {
  return start_call<Family::kBuffer>([&] {
    return next_accessory_map(take_receiver<AccessoryMapStream>(ptr));
  });
}

}  // namespace
}  // namespace vorc

extern "C" {

// Each exported entry point only forwards to its namespaced function and returns the value
// start_call produced.
VORC_EXPORT uint64_t VORC_CALL vorc_fn_method_eventstream_next(uint64_t ptr) {
  return vorc::event_next(ptr);
}

VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_deviceliststream_next(uint64_t ptr) {
  return vorc::device_list_next(ptr);
}

VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_shotdelaystream_next(uint64_t ptr) {
  return vorc::shot_delay_next(ptr);
}

VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_accessorymapstream_next(uint64_t ptr) {
  return vorc::accessory_map_next(ptr);
}

}  // extern "C"
