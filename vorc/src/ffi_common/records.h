// The records and enums that cross the C interface (namespace ffi_common),
// in their declared field and variant order: that order is their byte
// encoding. Enums with payload are std::variant of payload records;
// payload-less variants are empty records.
#ifndef VORC_FFI_COMMON_RECORDS_H_
#define VORC_FFI_COMMON_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vorc/boundary/value_codec.h"
#include "vorc/src/funny/linalg_records.h"
#include "vorlin_hub_common/src/device/transport.h"

namespace vorc::ffi_common {

using Bytes = std::vector<uint8_t>;
using vorlin_hub_common::device::EventsTransport;
using vorlin_hub_common::device::Transport;

// A device as it crosses the C interface. Every field is a plain value, so a Device record can be
// copied into each DeviceEvent without referring back to the domain object.
struct Device {
  Bytes uuid;
  Transport transport = Transport::Usb;
  uint8_t capabilities = 0;
  // nullopt and an empty list are two different encodings. When present, the list holds the
  // version's 16-bit components in order.
  std::optional<std::vector<uint16_t>> firmware_version;
  EventsTransport events_transport = EventsTransport::Wired;
  bool events_connected = false;
  std::optional<uint16_t> product_id;
  std::string name;
  // The macro's list follows the declared field order, and per this header that order is the byte
  // encoding. Reordering, inserting or removing a field here changes what the other side of the C
  // interface must read.
  VORC_RECORD_FIELDS(uuid, transport, capabilities, firmware_version,
                     events_transport, events_connected, product_id, name)
  bool operator==(const Device&) const = default;
};

// rotation is laid out row by row as Matrix3f32's mRC fields, and translation is a 3x1 column of
// x, y and z.
struct Pose {
  funny::Matrix3f32 rotation;
  funny::Matrix3x1f32 translation;
  VORC_RECORD_FIELDS(rotation, translation)
  bool operator==(const Pose&) const = default;
};

// Mirrors the domain TrackingEvent field for field. tracking_conversion copies every field in both
// directions, so a field added here needs a matching line in both of its functions.
struct TrackingEvent {
  uint32_t timestamp = 0;
  funny::Vector2f32 aimpoint;
  Pose pose;
  float distance = 0;
  uint32_t screen_id = 0;
  VORC_RECORD_FIELDS(timestamp, aimpoint, pose, distance, screen_id)
  bool operator==(const TrackingEvent&) const = default;
};

struct AccelerometerEvent {
  uint32_t timestamp = 0;
  // The three vectors are declared on one line but are encoded in the macro's order: accel, gyro,
  // then euler_angles.
  funny::Vector3f32 accel, gyro, euler_angles;
  VORC_RECORD_FIELDS(timestamp, accel, gyro, euler_angles)
  bool operator==(const AccelerometerEvent&) const = default;
};

struct ImpactEvent {
  uint32_t timestamp = 0;
  VORC_RECORD_FIELDS(timestamp)
  bool operator==(const ImpactEvent&) const = default;
};

struct VendorEventPacketData {
  // The record keeps len and data side by side, and nothing in this struct ties data's size to
  // len.
  uint8_t len = 0;
  Bytes data;  // always 98 bytes
  VORC_RECORD_FIELDS(len, data)
  bool operator==(const VendorEventPacketData&) const = default;
};

// Payload-less variants of an enum.
struct Unsupported {
  VORC_RECORD_FIELDS()
  bool operator==(const Unsupported&) const = default;
};

using PacketData = std::variant<Unsupported, VendorEventPacketData>;

// ty is the packet's type code. With Unsupported as data, ty is the only thing the record carries
// about the packet.
struct PacketEvent {
  uint8_t ty = 0;
  PacketData data;
  VORC_RECORD_FIELDS(ty, data)
  bool operator==(const PacketEvent&) const = default;
};

// Reported as a device event kind, which differs from DonglePairingResult: that one is a top-level
// Event case and names its dongle.
struct PairingResult {
  bool success = false;
  Bytes paired_address;
  std::string paired_name;
  std::string error;
  VORC_RECORD_FIELDS(success, paired_address, paired_name, error)
  bool operator==(const PairingResult&) const = default;
};

struct BatteryEvent {
  uint8_t percent = 0;
  bool charging = false;
  VORC_RECORD_FIELDS(percent, charging)
  bool operator==(const BatteryEvent&) const = default;
};

// Same fields as PairingResult, with dongle_id in front. Being an Event variant (index 2), it
// arrives without a Device.
struct DonglePairingResult {
  std::string dongle_id;
  bool success = false;
  Bytes paired_address;
  std::string paired_name;
  std::string error;
  VORC_RECORD_FIELDS(dongle_id, success, paired_address, paired_name, error)
  bool operator==(const DonglePairingResult&) const = default;
};

// DeviceEventKind variants that carry a bool, and the one that carries
// nothing.
struct ZeroResult {
  // ZeroResult and SaveZeroResult have identical layouts. Only their variant indices in
  // DeviceEventKind, 3 and 4, tell them apart on the wire.
  bool value = false;
  VORC_RECORD_FIELDS(value)
  bool operator==(const ZeroResult&) const = default;
};
struct SaveZeroResult {
  bool value = false;
  VORC_RECORD_FIELDS(value)
  bool operator==(const SaveZeroResult&) const = default;
};
// An empty record still occupies its own variant index, 6, so swapping variants in DeviceEventKind
// renumbers every case after it.
struct CapabilitiesChanged {
  VORC_RECORD_FIELDS()
  bool operator==(const CapabilitiesChanged&) const = default;
};

using DeviceEventKind =
    std::variant<AccelerometerEvent, TrackingEvent, ImpactEvent, ZeroResult,
                 SaveZeroResult, PacketEvent, CapabilitiesChanged,
                 PairingResult, BatteryEvent>;

// The full device record travels with every event, so a consumer needs no separate lookup to know
// which device produced it.
struct DeviceEvent {
  Device device;
  DeviceEventKind kind;
  VORC_RECORD_FIELDS(device, kind)
  bool operator==(const DeviceEvent&) const = default;
};

// Stored as uint8_t. Its EnumTraits count below is 2 and must change together with this list.
enum class AccessoryType : uint8_t { DryFireMag, MantisX };

struct AccessoryInfo {
  std::string name;
  AccessoryType ty = AccessoryType::DryFireMag;
  // nullopt and 0 are distinct values here.
  std::optional<uint64_t> assignment;
  VORC_RECORD_FIELDS(name, ty, assignment)
  bool operator==(const AccessoryInfo&) const = default;
};

struct AccessoryStatus {
  AccessoryInfo info;
  bool connected = false;
  VORC_RECORD_FIELDS(info, connected)
  bool operator==(const AccessoryStatus&) const = default;
};

// A map entry flattened into a key and a value. The record itself does not enforce unique keys
// across a list of entries.
struct AccessoryMapEntry {
  uint64_t key = 0;
  AccessoryStatus status;
  VORC_RECORD_FIELDS(key, status)
  bool operator==(const AccessoryMapEntry&) const = default;
};

struct AccessoryInfoMapEntry {
  uint64_t key = 0;
  AccessoryInfo info;
  VORC_RECORD_FIELDS(key, info)
  bool operator==(const AccessoryInfoMapEntry&) const = default;
};

// AccessoryEventKind: Connect(optional u64), Disconnect, AssignmentChange(optional u64).
struct AccessoryConnect {
  // Same optional u64 payload as AccessoryAssignmentChange; only the variant index, 0 versus 2,
  // distinguishes them.
  std::optional<uint64_t> value;
  VORC_RECORD_FIELDS(value)
  bool operator==(const AccessoryConnect&) const = default;
};
struct AccessoryDisconnect {
  VORC_RECORD_FIELDS()
  bool operator==(const AccessoryDisconnect&) const = default;
};
struct AccessoryAssignmentChange {
  std::optional<uint64_t> value;
  VORC_RECORD_FIELDS(value)
  bool operator==(const AccessoryAssignmentChange&) const = default;
};
using AccessoryEventKind = std::variant<AccessoryConnect, AccessoryDisconnect,
                                        AccessoryAssignmentChange>;

struct AccessoryEvent {
  AccessoryInfo info;
  AccessoryEventKind kind;
  VORC_RECORD_FIELDS(info, kind)
  bool operator==(const AccessoryEvent&) const = default;
};

using Event = std::variant<AccessoryEvent, DeviceEvent, DonglePairingResult>;

// id is a single byte here, while TrackingEvent's screen_id is uint32_t.
struct ScreenInfo {
  uint8_t id = 0;
  funny::Vector2f32 tl, tr, bl, br;
  VORC_RECORD_FIELDS(id, tl, tr, bl, br)
  bool operator==(const ScreenInfo&) const = default;
};

}  // namespace vorc::ffi_common

namespace vorc {

// Plain enums get a name and a count; the variant enums further down get only a name, because
// their cases come from the std::variant itself.
template <>
struct EnumTraits<ffi_common::Transport> {
  static constexpr const char* name = "Transport";
  static constexpr int32_t count = 3;
};
template <>
struct EnumTraits<ffi_common::EventsTransport> {
  static constexpr const char* name = "EventsTransport";
  static constexpr int32_t count = 2;
};
template <>
struct EnumTraits<ffi_common::AccessoryType> {
  static constexpr const char* name = "AccessoryType";
  // Equals AccessoryType's two enumerators, DryFireMag and MantisX.
  static constexpr int32_t count = 2;
};
template <>
struct EnumTraits<ffi_common::PacketData> {
  static constexpr const char* name = "PacketData";
};
template <>
struct EnumTraits<ffi_common::DeviceEventKind> {
  static constexpr const char* name = "DeviceEventKind";
};
template <>
struct EnumTraits<ffi_common::AccessoryEventKind> {
  static constexpr const char* name = "AccessoryEventKind";
};
template <>
struct EnumTraits<ffi_common::Event> {
  static constexpr const char* name = "Event";
};

}  // namespace vorc

#endif  // VORC_FFI_COMMON_RECORDS_H_
