// The domain Device: a fixed-size value without owned memory.
//
// Zero means absent: firmware 0.0.0 is no version, product id 0 is none.
// `name` holds at most 32 bytes of UTF-8 text (possibly cut inside a
// character), then zero bytes; name[32] is always 0.
#ifndef VORLIN_HUB_COMMON_DEVICE_DEVICE_H_
#define VORLIN_HUB_COMMON_DEVICE_DEVICE_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "vorlin_hub_common/src/device/transport.h"

namespace vorlin_hub_common::device {

inline constexpr size_t kUuidSize = 6;
inline constexpr size_t kNameField = 33;
inline constexpr size_t kMaxNameBytes = kNameField - 1;
inline constexpr size_t kFirmwareParts = 3;  // major, minor, patch

using Uuid = std::array<uint8_t, kUuidSize>;

struct Device {
  Uuid uuid{};
  Transport transport = Transport::Usb;
  uint8_t capabilities = 0;
  std::array<uint16_t, kFirmwareParts> firmware_version{};
  EventsTransport events_transport = EventsTransport::Wired;
  bool events_connected = false;
  uint16_t product_id = 0;
  std::array<char, kNameField> name{};

  bool operator==(const Device&) const = default;
};

// Stores the first 32 bytes of `text` (a byte cut) and zero-fills the rest.
void set_name(Device& device, std::string_view text);

// The bytes of the name field up to its first zero byte.
std::string_view name_bytes(const Device& device);

// The name as it is reported: its bytes when they are UTF-8 text, else
// empty (a name cut inside a character is no text).
std::string_view name_text(const Device& device);

// Whether the device reports a firmware version (0.0.0 is none).
inline bool has_firmware(const Device& device) {
  return device.firmware_version != decltype(device.firmware_version){};
}

}  // namespace vorlin_hub_common::device

#endif  // VORLIN_HUB_COMMON_DEVICE_DEVICE_H_
