// Domain events pushed by the hub.
//
// An Event is a device event or a dongle pairing result; there is no
// accessory case. Plain values.
#ifndef VORLIN_HUB_COMMON_EVENTS_H_
#define VORLIN_HUB_COMMON_EVENTS_H_

#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include "vorlin_hub_common/src/device/device.h"
#include "vorlin_hub_common/src/linalg.h"
#include "vorlin_hub_common/src/packet.h"

namespace vorlin_hub_common {

using Address = std::array<uint8_t, 6>;

// Compared member by member; rotation starts as the all-zero matrix, not the identity, because
// Matrix3's rows default to zeros.
struct Pose {
  Matrix3 rotation;
  Vector3 translation{};
  bool operator==(const Pose&) const = default;
};

// Stored bytewise in TrackingRing's slots, so it must stay trivially copyable: an owning member
// such as a std::string would fail the static_assert there. timestamp is the key of the ring's
// closest-timestamp search.
struct TrackingEvent {
  uint32_t timestamp = 0;
  Vector2 aimpoint{};
  Pose pose;
  float distance = 0;
  uint32_t screen_id = 0;
  bool operator==(const TrackingEvent&) const = default;
};

struct AccelerometerEvent {
  uint32_t timestamp = 0;
  Vector3 accel{};
  Vector3 gyro{};
  Vector3 euler_angles{};
  bool operator==(const AccelerometerEvent&) const = default;
};

struct ImpactEvent {
  uint32_t timestamp = 0;
  bool operator==(const ImpactEvent&) const = default;
};

struct ZeroResult {
  bool success = false;
  bool operator==(const ZeroResult&) const = default;
};

struct SaveZeroResult {
  bool success = false;
  bool operator==(const SaveZeroResult&) const = default;
};

// Equality compares the whole Packet, including vendor bytes that are meaningful only for the
// vendor case.
struct PacketEvent {
  Packet packet;
  bool operator==(const PacketEvent&) const = default;
};

// Carries no data of its own, so any two instances compare equal.
struct CapabilitiesChanged {
  bool operator==(const CapabilitiesChanged&) const = default;
};

// A pairing result tied to a device; the dongle's own result is DonglePairingResult, an Event of
// its own.
struct PairingResult {
  bool success = false;
  Address paired_address{};
  std::string paired_name;
  std::string error;
  bool operator==(const PairingResult&) const = default;
};

struct BatteryEvent {
  uint8_t percent = 0;
  bool charging = false;
  bool operator==(const BatteryEvent&) const = default;
};

// The nine kinds, in the order of the boundary enum.
using DeviceEventKind =
    std::variant<AccelerometerEvent, TrackingEvent, ImpactEvent, ZeroResult,
                 SaveZeroResult, PacketEvent, CapabilitiesChanged,
                 PairingResult, BatteryEvent>;

// Holds the whole Device by value, so two events are equal only when the device fields, including
// the name bytes, match as well as the kind.
struct DeviceEvent {
  device::Device device;
  DeviceEventKind kind;
  bool operator==(const DeviceEvent&) const = default;
};

// The same fields as PairingResult, plus the dongle id, because this Event carries no Device to
// tell where it came from.
struct DonglePairingResult {
  std::string dongle_id;
  bool success = false;
  Address paired_address{};
  std::string paired_name;
  std::string error;
  bool operator==(const DonglePairingResult&) const = default;
};

using Event = std::variant<DeviceEvent, DonglePairingResult>;

}  // namespace vorlin_hub_common

#endif  // VORLIN_HUB_COMMON_EVENTS_H_
