#include "vorc/src/client/client_results.h"

#include <bit>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <variant>

#include "vorc/boundary/arguments.h"
#include "vorc/src/ffi_common/accessory_conversion.h"
#include "vorc/src/ffi_common/device_conversion.h"
#include "vorc/src/ffi_common/event_conversion.h"
#include "vorc/src/ffi_common/records.h"
#include "vorc/src/ffi_common/screen_conversion.h"
#include "vorlin_hub_common/src/utf8.h"

namespace vorc {
namespace {

namespace domain = vorlin_hub_common;
namespace rec = ffi_common;

// Writes the value encoding's numbers (big-endian) at a position the
// caller sized. Each write works on a local copy of the position: a byte
// store could otherwise alias `p` itself and keep it from registers.
struct Out {
  uint8_t* p;

  void u8(uint8_t v) {
    uint8_t* q = p;
    q[0] = v;
    p = q + 1;
  }
  void u16(uint16_t v) {
    uint8_t* q = p;
    q[0] = static_cast<uint8_t>(v >> 8);
    q[1] = static_cast<uint8_t>(v);
    p = q + 2;
  }
  void u32(uint32_t v) {
    uint8_t* q = p;
    q[0] = static_cast<uint8_t>(v >> 24);
    q[1] = static_cast<uint8_t>(v >> 16);
    q[2] = static_cast<uint8_t>(v >> 8);
    q[3] = static_cast<uint8_t>(v);
    p = q + 4;
  }
  void f32(float v) { u32(std::bit_cast<uint32_t>(v)); }
  void floats(const float* v, size_t n) {
    uint8_t* q = p;
    for (size_t i = 0; i < n; ++i, q += 4) {
      const uint32_t bits = std::bit_cast<uint32_t>(v[i]);
      q[0] = static_cast<uint8_t>(bits >> 24);
      q[1] = static_cast<uint8_t>(bits >> 16);
      q[2] = static_cast<uint8_t>(bits >> 8);
      q[3] = static_cast<uint8_t>(bits);
    }
    p = q;
  }
  // An enum: its variant number counted from 1.
  template <typename E>
  void variant(E v) {
    u32(static_cast<uint32_t>(v) + 1);
  }
  // bytes and strings: count, then the bytes.
  void sized(const void* data, size_t n) {
    u32(static_cast<uint32_t>(n));
    if (n != 0) std::memcpy(p, data, n);
    p += n;
  }
};

// The Device record of a domain device, encoded without building the record
// (which would allocate its uuid, firmware list and name): the same bytes
// Codec<ffi_common::Device> writes for to_record(device).
class DeviceRecord {
 public:
  explicit DeviceRecord(const domain::device::Device& d)
      : d_(d),
        name_(domain::device::name_text(d)),
        firmware_(domain::device::has_firmware(d)) {}

  uint64_t size() const {
    return (4 + domain::device::kUuidSize) + 4 + 1 +
           (firmware_ ? 1 + 4 + 3 * 2 : 1) + 4 + 1 +
           (d_.product_id != 0 ? 1 + 2 : 1) + 4 + name_.size();
  }

  void write(Out& o) const {
    o.sized(d_.uuid.data(), d_.uuid.size());
    o.variant(d_.transport);
    o.u8(d_.capabilities);
    o.u8(firmware_);
    if (firmware_) {
      o.u32(static_cast<uint32_t>(d_.firmware_version.size()));
      for (uint16_t part : d_.firmware_version) o.u16(part);
    }
    o.variant(d_.events_transport);
    o.u8(d_.events_connected);
    o.u8(d_.product_id != 0);
    if (d_.product_id != 0) o.u16(d_.product_id);
    o.sized(name_.data(), name_.size());
  }

 private:
  const domain::device::Device& d_;
  std::string_view name_;
  bool firmware_;
};

// A device event's record: case DeviceEvent, the device, the kind's variant
// number, then `payload_size` bytes written by `payload`.
template <typename Payload>
ByteBuffer device_event_record(const domain::DeviceEvent& e,
                               uint64_t payload_size, Payload payload) {
  const DeviceRecord device(e.device);
  ByteBuffer buf = allocate_buffer(4 + device.size() + 4 + payload_size);
  Out o{buf.data};
  o.u32(2);  // Event::DeviceEvent
  device.write(o);
  o.u32(static_cast<uint32_t>(e.kind.index()) + 1);
  payload(o);
  return buf;
}

// A device event. Kinds whose records own no memory are written here, field
// by field as their records are laid out; packets and pairing results go
// through their records.
ByteBuffer lower_device_event(const domain::DeviceEvent& e) {
  return std::visit(
      [&](const auto& k) -> ByteBuffer {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, domain::TrackingEvent>) {
          return device_event_record(e, 4 + 2 * 4 + 12 * 4 + 4 + 4, [&](Out& o) {
            o.u32(k.timestamp);
            o.floats(k.aimpoint.data(), 2);
            o.floats(k.pose.rotation.rows.data(), 9);  // m11, m12, .. m33
            o.floats(k.pose.translation.data(), 3);
            o.f32(k.distance);
            o.u32(k.screen_id);
          });
        } else if constexpr (std::is_same_v<K, domain::AccelerometerEvent>) {
          return device_event_record(e, 4 + 9 * 4, [&](Out& o) {
            o.u32(k.timestamp);
            o.floats(k.accel.data(), 3);
            o.floats(k.gyro.data(), 3);
            o.floats(k.euler_angles.data(), 3);
          });
        } else if constexpr (std::is_same_v<K, domain::ImpactEvent>) {
          return device_event_record(e, 4, [&](Out& o) { o.u32(k.timestamp); });
        } else if constexpr (std::is_same_v<K, domain::ZeroResult> ||
                             std::is_same_v<K, domain::SaveZeroResult>) {
          return device_event_record(e, 1, [&](Out& o) { o.u8(k.success); });
        } else if constexpr (std::is_same_v<K, domain::CapabilitiesChanged>) {
          return device_event_record(e, 0, [](Out&) {});
        } else if constexpr (std::is_same_v<K, domain::BatteryEvent>) {
          return device_event_record(e, 2, [&](Out& o) {
            o.u8(k.percent);
            o.u8(k.charging);
          });
        } else {
          static_assert(std::is_same_v<K, domain::PacketEvent> ||
                        std::is_same_v<K, domain::PairingResult>);
          return lower(rec::to_record(domain::Event(e)));
        }
      },
      e.kind);
}

}  // namespace

ByteBuffer result_of(
    const std::vector<vorlin_hub_common::device::Device>& devices) {
  std::vector<ffi_common::Device> records;
  records.reserve(devices.size());
  for (const auto& device : devices)
    records.push_back(ffi_common::to_record(device));
  return lower(records);
}

ByteBuffer result_of(const vorlin_hub_common::AccessoryMap& map) {
  return lower(ffi_common::to_records(map));
}

ByteBuffer result_of(const vorlin_hub_common::ScreenInfo& screen) {
  return lower(ffi_common::to_record(screen));
}

ByteBuffer result_of(const vorlin_hub_common::Event& event) {
  if (const auto* device_event = std::get_if<domain::DeviceEvent>(&event))
    return lower_device_event(*device_event);
  return lower(ffi_common::to_record(event));
}

}  // namespace vorc
