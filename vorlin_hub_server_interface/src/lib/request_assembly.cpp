/*
 * Builds each request struct by converting domain arguments with the to_wire overloads and placing
 * them in the message by brace initialization. The brace lists are positional, so they follow the
 * member order of each message struct. Reordering members that have matching types would silently
 * move values to other fields.
 */
#include "vorlin_hub_server_interface/src/lib/request_assembly.h"

#include <string>

#include "vorlin_hub_server_interface/src/lib/accessory_conversion.h"
#include "vorlin_hub_server_interface/src/lib/device_conversion.h"
#include "vorlin_hub_server_interface/src/lib/linalg_conversion.h"

namespace vorlin::service_interface {

namespace domain = vorlin_hub_common;

// Value-initialized; the encoder's visit for EmptyMessage lists no fields, so this request encodes
// to zero bytes.
EmptyMessage empty_request() { return {}; }

UpdateAccessoryInfoMapRequest update_accessory_info_map_request(
    const domain::AccessoryInfoMap& map) {
  return {to_wire(map)};
}

GetScreenInfoByIdRequest get_screen_info_by_id_request(uint8_t screen_id) {
  return {screen_id};
}

WriteVendorRequest write_vendor_request(const domain::device::Device& device,
                                        uint8_t tag, std::string_view data) {
  // Copies the viewed bytes into an owned string, so the request no longer depends on the caller's
  // buffer after return.
  return {to_wire(device), tag, std::string(data)};
}

ReadRegisterRequest read_register_request(const domain::device::Device& device,
                                          uint8_t port, uint8_t bank,
                                          uint8_t address) {
  // Port, bank and address are positional in that order; the encoder leaves out any of them that
  // is 0.
  return {to_wire(device), port, bank, address};
}

WriteRegisterRequest write_register_request(
    const domain::device::Device& device, uint8_t port, uint8_t bank,
    uint8_t address, uint8_t data) {
  return {to_wire(device), port, bank, address, data};
}

DeviceRequest flash_settings_request(const domain::device::Device& device) {
  return {to_wire(device)};
}

ZeroRequest zero_request(const domain::device::Device& device,
                         const domain::Vector3& translation,
                         const domain::Vector2& target) {
  // The fourth member, tracking_event, is nullopt, and the encoder writes an optional message only
  // when it is present.
  return {to_wire(device), to_wire(translation), to_wire(target), std::nullopt};
}

Device reset_zero_request(const domain::device::Device& device) {
  return to_wire(device);
}

Device get_shot_delay_request(const domain::device::Device& device) {
  return to_wire(device);
}

SetShotDelayRequest set_shot_delay_request(const domain::device::Device& device,
                                           uint16_t delay_ms) {
  return {to_wire(device), delay_ms};
}

Device reset_shot_delay_request(const domain::device::Device& device) {
  return to_wire(device);
}

Device save_shot_delay_request(const domain::device::Device& device) {
  return to_wire(device);
}

DeviceRequest subscribe_shot_delay_request(
    const domain::device::Device& device) {
  return {to_wire(device)};
}

}  // namespace vorlin::service_interface
