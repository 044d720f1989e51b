// The hub service's messages as plain values (package
// vorlin.service_interface; proto/hub.proto is the contract).
//
// proto3 rules: scalars default to 0 / false / empty; a message-typed field
// has presence (std::optional); a oneof is a std::variant whose first
// alternative (std::monostate) means no member; enums hold their raw 32-bit
// wire value, in range or not; bytes are held in std::string. Maps are
// kept as entry lists in wire order (a later entry for a key wins).
#ifndef VORLIN_HUB_SERVER_INTERFACE_MESSAGES_H_
#define VORLIN_HUB_SERVER_INTERFACE_MESSAGES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorlin::service_interface {

// Enum values as they travel.
enum TransportValue : int32_t { kTransportUsb = 0, kTransportUsbMux = 1, kTransportUdpMux = 2 };
// Device::events_transport holds these values as a plain int32_t.
enum EventsTransportValue : int32_t { kEventsWired = 0, kEventsBluetooth = 1 };
enum AccessoryTypeValue : int32_t { kDryFireMag = 0, kMantisX = 1 };
// Only the zero value of the accessory feature enum is named. AccessoryInfo::features holds its
// elements as raw int32_t.
inline constexpr int32_t kAccessoryFeatureDefault = 0;

// The defaulted operator== compares floats with ==. So -0.0 equals 0.0, and a value holding NaN
// compares unequal even to its own copy. This applies to every float-carrying struct below.
struct Vector2 {
  float x = 0, y = 0;
  bool operator==(const Vector2&) const = default;
};

struct Vector3 {
  float x = 0, y = 0, z = 0;
  bool operator==(const Vector3&) const = default;
};

struct Matrix3x3 {
  float m11 = 0, m12 = 0, m13 = 0;
  float m21 = 0, m22 = 0, m23 = 0;
  float m31 = 0, m32 = 0, m33 = 0;
  bool operator==(const Matrix3x3&) const = default;
};

struct Matrix3x1 {
  float m11 = 0, m21 = 0, m31 = 0;
  bool operator==(const Matrix3x1&) const = default;
};

// An absent rotation and a present, all-zero Matrix3x3 compare unequal, because std::optional
// compares presence first.
struct Pose {
  std::optional<Matrix3x3> rotation;
  std::optional<Matrix3x1> translation;
  bool operator==(const Pose&) const = default;
};

// All three parts are uint32_t. A value read from the wire keeps only the low 32 bits of its
// varint, as read_uint32 shows.
struct FirmwareVersion {
  uint32_t major = 0, minor = 0, patch = 0;
  bool operator==(const FirmwareVersion&) const = default;
};

// transport and events_transport are stored as int32_t, not as their enum types. An unlisted wire
// value such as 7 therefore survives a decode and a re-encode unchanged.
struct Device {
  std::string uuid;  // bytes
  int32_t transport = 0;
  std::optional<FirmwareVersion> firmware_version;
  uint32_t capabilities = 0;
  int32_t events_transport = 0;
  bool events_connected = false;
  uint32_t product_id = 0;
  std::string name;
  bool operator==(const Device&) const = default;
};

struct ScreenBounds {
  std::optional<Vector2> tl, tr, br, bl;  // fields 1, 2, 3, 4
  bool operator==(const ScreenBounds&) const = default;
};

// ty takes AccessoryTypeValue values. features is filled by read_enum_list, which appends, so
// packed and unpacked runs of the same field collect in wire order.
struct AccessoryInfo {
  std::string name;
  int32_t ty = 0;
  uint64_t assignment = 0;
  std::vector<int32_t> features;
  bool operator==(const AccessoryInfo&) const = default;
};

// An absent accessory compares unequal to a present AccessoryInfo with every field at its default.
struct AccessoryStatus {
  std::optional<AccessoryInfo> accessory;
  bool connected = false;
  bool operator==(const AccessoryStatus&) const = default;
};

struct EmptyMessage {
  bool operator==(const EmptyMessage&) const = default;
};

struct DeviceListReply {
  std::vector<Device> device_list;
  bool operator==(const DeviceListReply&) const = default;
};

// operator== compares entry lists, not maps. Two replies that mean the same map compare unequal if
// their entry order differs or a key repeats.
struct AccessoryMapReply {
  std::vector<std::pair<uint64_t, AccessoryStatus>> accessory_map;
  bool operator==(const AccessoryMapReply&) const = default;
};

struct ScreenInfoReply {
  uint32_t id = 0;
  std::optional<ScreenBounds> bounds;
  bool operator==(const ScreenInfoReply&) const = default;
};

struct GetShotDelayReply {
  uint32_t delay_ms = 0;
  bool operator==(const GetShotDelayReply&) const = default;
};

struct ResetShotDelayReply {
  uint32_t delay_ms = 0;
  bool operator==(const ResetShotDelayReply&) const = default;
};

struct ReadRegisterReply {
  uint32_t data = 0;
  bool operator==(const ReadRegisterReply&) const = default;
};

struct AccelerometerEvent {
  uint32_t timestamp = 0;
  std::optional<Vector3> acceleration, angular_velocity, euler_angles;
  bool operator==(const AccelerometerEvent&) const = default;
};

struct TrackingEvent {
  uint32_t timestamp = 0;
  std::optional<Vector2> aimpoint;
  std::optional<Pose> pose;
  float distance = 0;
  uint32_t screen_id = 0;
  bool operator==(const TrackingEvent&) const = default;
};

struct ImpactEvent {
  uint32_t timestamp = 0;
  bool operator==(const ImpactEvent&) const = default;
};

struct PacketEvent {
  std::string bytes;
  bool operator==(const PacketEvent&) const = default;
};

struct ZeroResultEvent {
  bool success = false;
  bool operator==(const ZeroResultEvent&) const = default;
};

struct SaveZeroResultEvent {
  bool success = false;
  bool operator==(const SaveZeroResultEvent&) const = default;
};

struct CapabilitiesChangedEvent {
  bool operator==(const CapabilitiesChangedEvent&) const = default;
};

struct PairingResultEvent {
  bool success = false;
  std::string paired_address;  // bytes
  std::string error;
  std::string paired_name;
  bool operator==(const PairingResultEvent&) const = default;
};

struct BatteryEvent {
  uint32_t percent = 0;
  bool charging = false;
  bool operator==(const BatteryEvent&) const = default;
};

// A default-constructed kind holds std::monostate, and the same is true of Event::event. Such a
// value compares equal to any other event with no member set.
struct DeviceEvent {
  std::optional<Device> device;
  // device_event_oneof, in field-number order (fields 5 and 6 unused).
  std::variant<std::monostate, AccelerometerEvent, TrackingEvent, ImpactEvent,
               PacketEvent, ZeroResultEvent, SaveZeroResultEvent,
               CapabilitiesChangedEvent, PairingResultEvent, BatteryEvent>
      kind;
  bool operator==(const DeviceEvent&) const = default;
};

struct DonglePairingResultEvent {
  std::string dongle_id;
  bool success = false;
  std::string paired_address;  // bytes
  std::string error;
  std::string paired_name;
  bool operator==(const DonglePairingResultEvent&) const = default;
};

// A default Event holds std::monostate, meaning no member is set.
struct Event {
  std::variant<std::monostate, DeviceEvent, DonglePairingResultEvent> event;
  bool operator==(const Event&) const = default;
};

// Requests.

struct DeviceRequest {
  // A present Device whose fields are all default still encodes as a key and a zero length. Only
  // std::nullopt omits the field, and the same holds for every request below that carries a
  // device.
  std::optional<Device> device;
  bool operator==(const DeviceRequest&) const = default;
};

struct WriteVendorRequest {
  std::optional<Device> device;
  uint32_t tag = 0;
  std::string data;  // bytes
  bool operator==(const WriteVendorRequest&) const = default;
};

struct ReadRegisterRequest {
  std::optional<Device> device;
  uint32_t port = 0, bank = 0, address = 0;
  bool operator==(const ReadRegisterRequest&) const = default;
};

struct WriteRegisterRequest {
  std::optional<Device> device;
  uint32_t port = 0, bank = 0, address = 0, data = 0;
  bool operator==(const WriteRegisterRequest&) const = default;
};

struct SetShotDelayRequest {
  std::optional<Device> device;
  uint32_t delay_ms = 0;
  bool operator==(const SetShotDelayRequest&) const = default;
};

// An id of 0 is not written, so this request then encodes to zero bytes, the same as EmptyMessage.
struct GetScreenInfoByIdRequest {
  uint32_t id = 0;
  bool operator==(const GetScreenInfoByIdRequest&) const = default;
};

// tracking_event can carry a Pose, which adds nesting levels below this request. Each nested
// message uses up one level of the reader's depth limit when decoded.
struct ZeroRequest {
  std::optional<Device> device;
  std::optional<Vector3> translation;
  std::optional<Vector2> target;
  std::optional<TrackingEvent> tracking_event;
  bool operator==(const ZeroRequest&) const = default;
};

// Each pair becomes one map entry. The encoder leaves out a key of 0 and an all-default
// AccessoryInfo inside the entry, but still writes the entry itself.
struct UpdateAccessoryInfoMapRequest {
  std::vector<std::pair<uint64_t, AccessoryInfo>> accessory_info_map;
  bool operator==(const UpdateAccessoryInfoMapRequest&) const = default;
};

}  // namespace vorlin::service_interface

#endif  // VORLIN_HUB_SERVER_INTERFACE_MESSAGES_H_
