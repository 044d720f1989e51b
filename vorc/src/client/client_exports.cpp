// The exported constructor and methods of Client. Each method takes over
// the receiver reference and decodes its arguments at once, in declared
// order, then returns the future of its operation (client.h).
#include <memory>
#include <utility>
#include <vector>

#include "include/vorc/vorc.h"
#include "vorc/boundary/arguments.h"
#include "vorc/boundary/async_call.h"
#include "vorc/boundary/call_status.h"
#include "vorc/boundary/objects.h"
#include "vorc/src/client/client.h"

namespace vorc {
namespace {

using ffi_common::AccessoryInfoMapEntry;
using ffi_common::Device;

// The Client is made with its default socket name, kHubSocketName, and put behind a new handle
// whose number this returns through guarded.
uint64_t client_new(CallStatus* status) {
  return guarded(status, uint64_t{0},
                 [] { return new_handle(std::make_shared<Client>()); });
}

uint64_t client_connect(uint64_t ptr) {
  // The Family must match the Task's result type: kVoid for Task<void>, kBuffer for ByteBuffer,
  // and kU8, kU16 and kU64 for uint8_t, uint16_t and ObjectHandle results.
  return start_call<Family::kVoid>(
      [&] { return Client::connect(take_receiver<Client>(ptr)); });
}

uint64_t client_get_device_list(uint64_t ptr) {
  // get_device_list and get_accessory_map resolve to an encoded ByteBuffer, hence kBuffer.
  return start_call<Family::kBuffer>(
      [&] { return Client::get_device_list(take_receiver<Client>(ptr)); });
}

uint64_t client_get_accessory_map(uint64_t ptr) {
  return start_call<Family::kBuffer>(
      [&] { return Client::get_accessory_map(take_receiver<Client>(ptr)); });
}

uint64_t client_get_screen_info_by_id(uint64_t ptr, uint8_t screen_id) {
  return start_call<Family::kBuffer>([&] {
    return Client::get_screen_info_by_id(take_receiver<Client>(ptr), screen_id);
  });
}

uint64_t client_get_shot_delay(uint64_t ptr, ByteBuffer device) {
  // The ArgBuffer is made before start_call. The record is lifted inside the lambda, after the
  // receiver has been taken, so the receiver reference is consumed even when the device record is
  // refused.
  ArgBuffer device_arg(device);
  return start_call<Family::kU16>([&] {
    auto self = take_receiver<Client>(ptr);
    // The string names the argument for lift; the lifted Device is moved into the method, which
    // converts it to the domain form under the lock.
    auto record = device_arg.lift<Device>("device");
    return Client::get_shot_delay(std::move(self), std::move(record));
  });
}

uint64_t client_set_shot_delay(uint64_t ptr, ByteBuffer device,
                               uint16_t delay_ms) {
  ArgBuffer device_arg(device);
  // Same order as get_shot_delay; delay_ms is a plain number passed through unchanged.
  return start_call<Family::kVoid>([&] {
    auto self = take_receiver<Client>(ptr);
    auto record = device_arg.lift<Device>("device");
    return Client::set_shot_delay(std::move(self), std::move(record), delay_ms);
  });
}

uint64_t client_reset_shot_delay(uint64_t ptr, ByteBuffer device) {
  ArgBuffer device_arg(device);
  // reset_shot_delay resolves to a uint16_t, hence kU16 like get_shot_delay.
  return start_call<Family::kU16>([&] {
    auto self = take_receiver<Client>(ptr);
    auto record = device_arg.lift<Device>("device");
    return Client::reset_shot_delay(std::move(self), std::move(record));
  });
}

uint64_t client_save_shot_delay(uint64_t ptr, ByteBuffer device) {
  ArgBuffer device_arg(device);
  return start_call<Family::kVoid>([&] {
    auto self = take_receiver<Client>(ptr);
    auto record = device_arg.lift<Device>("device");
    return Client::save_shot_delay(std::move(self), std::move(record));
  });
}

uint64_t client_read_register(uint64_t ptr, ByteBuffer device, uint8_t port,
                              uint8_t bank, uint8_t address) {
  ArgBuffer device_arg(device);
  // read_register yields one register byte, so the family is kU8; port, bank and address pass to
  // the hub as given.
  return start_call<Family::kU8>([&] {
    auto self = take_receiver<Client>(ptr);
    auto record = device_arg.lift<Device>("device");
    return Client::read_register(std::move(self), std::move(record), port, bank,
                                 address);
  });
}

uint64_t client_write_register(uint64_t ptr, ByteBuffer device, uint8_t port,
                               uint8_t bank, uint8_t address, uint8_t data) {
  ArgBuffer device_arg(device);
  // write_register returns no value; the data byte goes to the hub along with port, bank and
  // address.
  return start_call<Family::kVoid>([&] {
    auto self = take_receiver<Client>(ptr);
    auto record = device_arg.lift<Device>("device");
    return Client::write_register(std::move(self), std::move(record), port,
                                  bank, address, data);
  });
}

uint64_t client_write_vendor(uint64_t ptr, ByteBuffer device, uint8_t tag,
                             ByteBuffer data) {
  ArgBuffer device_arg(device);
  // Both buffers are wrapped before the call; device is lifted before data, so a refused device
  // record is reported even when data is also malformed.
  ArgBuffer data_arg(data);
  return start_call<Family::kVoid>([&] {
    auto self = take_receiver<Client>(ptr);
    auto record = device_arg.lift<Device>("device");
    // data becomes a byte vector that write_vendor keeps in its lambda capture while the hub
    // writes it.
    auto bytes = data_arg.lift<std::vector<uint8_t>>("data");
    return Client::write_vendor(std::move(self), std::move(record), tag,
                                std::move(bytes));
  });
}

uint64_t client_flash_settings(uint64_t ptr, ByteBuffer device) {
  ArgBuffer device_arg(device);
  return start_call<Family::kVoid>([&] {
    auto self = take_receiver<Client>(ptr);
    auto record = device_arg.lift<Device>("device");
    return Client::flash_settings(std::move(self), std::move(record));
  });
}

uint64_t client_reset_zero(uint64_t ptr, ByteBuffer device) {
  ArgBuffer device_arg(device);
  return start_call<Family::kVoid>([&] {
    auto self = take_receiver<Client>(ptr);
    auto record = device_arg.lift<Device>("device");
    return Client::reset_zero(std::move(self), std::move(record));
  });
}

uint64_t client_zero(uint64_t ptr, ByteBuffer device, ByteBuffer translation,
                     ByteBuffer target) {
  ArgBuffer device_arg(device);
  // Three buffers, lifted in parameter order: device, then translation, then target; the first
  // refusal ends the call.
  ArgBuffer translation_arg(translation);
  ArgBuffer target_arg(target);
  return start_call<Family::kVoid>([&] {
    auto self = take_receiver<Client>(ptr);
    auto record = device_arg.lift<Device>("device");
    auto translation_value =
        translation_arg.lift<funny::Vector3f32>("translation");
    auto target_value = target_arg.lift<funny::Vector2f32>("target");
    // The vector records are passed by value; only the Device is moved.
    return Client::zero(std::move(self), std::move(record), translation_value,
                        target_value);
  });
}

uint64_t client_update_accessory_info_map(uint64_t ptr, ByteBuffer entries) {
  ArgBuffer entries_arg(entries);
  return start_call<Family::kVoid>([&] {
    auto self = take_receiver<Client>(ptr);
    // The list is lifted here and turned into the domain map in Client::update_accessory_info_map
    // before its lock is requested.
    auto list = entries_arg.lift<std::vector<AccessoryInfoMapEntry>>("entries");
    return Client::update_accessory_info_map(std::move(self), std::move(list));
  });
}

uint64_t client_subscribe_events(uint64_t ptr) {
  // Subscriptions resolve to a new stream's handle number, hence kU64.
  return start_call<Family::kU64>(
      [&] { return Client::subscribe_events(take_receiver<Client>(ptr)); });
}

uint64_t client_subscribe_device_list(uint64_t ptr) {
  return start_call<Family::kU64>([&] {
    return Client::subscribe_device_list(take_receiver<Client>(ptr));
  });
}

uint64_t client_subscribe_shot_delay(uint64_t ptr, ByteBuffer device) {
  ArgBuffer device_arg(device);
  return start_call<Family::kU64>([&] {
    auto self = take_receiver<Client>(ptr);
    // The device record is decoded here, but its domain conversion waits until the stream is being
    // opened.
    auto record = device_arg.lift<Device>("device");
    return Client::subscribe_shot_delay(std::move(self), std::move(record));
  });
}

uint64_t client_subscribe_accessory_map(uint64_t ptr) {
  return start_call<Family::kU64>([&] {
    return Client::subscribe_accessory_map(take_receiver<Client>(ptr));
  });
}

}  // namespace
}  // namespace vorc

extern "C" {

// Each export forwards its arguments unchanged to the matching function in the anonymous namespace
// and returns that function's result.
VORC_EXPORT uint64_t VORC_CALL
vorc_fn_constructor_client_new(CallStatus* status) {
  return vorc::client_new(status);
}

// The returned number comes straight from start_call.
VORC_EXPORT uint64_t VORC_CALL vorc_fn_method_client_connect(uint64_t ptr) {
  return vorc::client_connect(ptr);
}

VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_get_device_list(uint64_t ptr) {
  return vorc::client_get_device_list(ptr);
}

VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_get_accessory_map(uint64_t ptr) {
  return vorc::client_get_accessory_map(ptr);
}

VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_get_screen_info_by_id(uint64_t ptr, uint8_t screen_id) {
  return vorc::client_get_screen_info_by_id(ptr, screen_id);
}

VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_get_shot_delay(uint64_t ptr, ByteBuffer device) {
  return vorc::client_get_shot_delay(ptr, device);
}

VORC_EXPORT uint64_t VORC_CALL vorc_fn_method_client_set_shot_delay(
    uint64_t ptr, ByteBuffer device, uint16_t delay_ms) {
  // delay_ms passes by value; the device buffer is decoded later, inside client_set_shot_delay.
  return vorc::client_set_shot_delay(ptr, device, delay_ms);
}

VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_reset_shot_delay(uint64_t ptr, ByteBuffer device) {
  return vorc::client_reset_shot_delay(ptr, device);
}

VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_save_shot_delay(uint64_t ptr, ByteBuffer device) {
  return vorc::client_save_shot_delay(ptr, device);
}

VORC_EXPORT uint64_t VORC_CALL vorc_fn_method_client_read_register(
    uint64_t ptr, ByteBuffer device, uint8_t port, uint8_t bank,
    uint8_t address) {
  return vorc::client_read_register(ptr, device, port, bank, address);
}

VORC_EXPORT uint64_t VORC_CALL vorc_fn_method_client_write_register(
    uint64_t ptr, ByteBuffer device, uint8_t port, uint8_t bank,
    uint8_t address, uint8_t data) {
  return vorc::client_write_register(ptr, device, port, bank, address, data);
}

VORC_EXPORT uint64_t VORC_CALL vorc_fn_method_client_write_vendor(
    uint64_t ptr, ByteBuffer device, uint8_t tag, ByteBuffer data) {
  // The data ByteBuffer is handed on as received; decoding happens inside client_write_vendor.
  return vorc::client_write_vendor(ptr, device, tag, data);
}

VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_flash_settings(uint64_t ptr, ByteBuffer device) {
  return vorc::client_flash_settings(ptr, device);
}

VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_reset_zero(uint64_t ptr, ByteBuffer device) {
  return vorc::client_reset_zero(ptr, device);
}

VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_zero(uint64_t ptr, ByteBuffer device,
                           ByteBuffer translation, ByteBuffer target) {
  // translation and target arrive as encoded buffers, like device, and are decoded in client_zero.
  return vorc::client_zero(ptr, device, translation, target);
}

VORC_EXPORT uint64_t VORC_CALL vorc_fn_method_client_update_accessory_info_map(
    uint64_t ptr, ByteBuffer entries) {
  return vorc::client_update_accessory_info_map(ptr, entries);
}

VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_subscribe_events(uint64_t ptr) {
  // The subscription exports take only the receiver, except subscribe_shot_delay, which also takes
  // a device buffer.
  return vorc::client_subscribe_events(ptr);
}

VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_subscribe_device_list(uint64_t ptr) {
  return vorc::client_subscribe_device_list(ptr);
}

VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_subscribe_shot_delay(uint64_t ptr, ByteBuffer device) {
  return vorc::client_subscribe_shot_delay(ptr, device);
}

VORC_EXPORT uint64_t VORC_CALL
vorc_fn_method_client_subscribe_accessory_map(uint64_t ptr) {
  return vorc::client_subscribe_accessory_map(ptr);
}

}  // extern "C"
