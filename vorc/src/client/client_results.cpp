#include "vorc/src/client/client_results.h"

#include <string_view>
#include <type_traits>
#include <variant>

#include "vorc/boundary/arguments.h"
#include "vorc/src/ffi_common/accessory_conversion.h"
#include "vorc/src/ffi_common/device_conversion.h"
#include "vorc/src/ffi_common/event_conversion.h"
#include "vorc/src/ffi_common/linalg_conversion.h"
#include "vorc/src/ffi_common/records.h"
#include "vorc/src/ffi_common/screen_conversion.h"
#include "vorc/src/ffi_common/tracking_conversion.h"
#include "vorlin_hub_common/src/utf8.h"

namespace vorc {
namespace {

namespace domain = vorlin_hub_common;
namespace rec = ffi_common;

bool is_ascii(std::string_view text) {
  uint8_t high = 0;
  for (char c : text) high |= static_cast<uint8_t>(c);
  return high < 0x80;
}

// The Device record of a domain device, encoded without building the record
// (which would allocate its uuid, firmware list and name): the same bytes
// Codec<ffi_common::Device> writes for to_record(device).
class DeviceRecord {
 public:
  explicit DeviceRecord(const domain::device::Device& d)
      : d_(d),
        name_(domain::device::name_bytes(d)),
        firmware_(d.firmware_version != decltype(d.firmware_version){}) {
    if (!is_ascii(name_) && !domain::is_utf8(name_)) name_ = {};
  }

  uint64_t size() const {
    return (4 + domain::device::kUuidSize) + 4 + 1 +
           (firmware_ ? 1 + 4 + 3 * 2 : 1) + 4 + 1 +
           (d_.product_id != 0 ? 1 + 2 : 1) + 4 + name_.size();
  }

  void write(Writer& w) const {
    Codec<int32_t>::write(w, static_cast<int32_t>(d_.uuid.size()));
    w.put(d_.uuid.data(), d_.uuid.size());
    Codec<rec::Transport>::write(w, d_.transport);
    Codec<uint8_t>::write(w, d_.capabilities);
    Codec<bool>::write(w, firmware_);
    if (firmware_) {
      Codec<int32_t>::write(w, static_cast<int32_t>(d_.firmware_version.size()));
      for (uint16_t part : d_.firmware_version) Codec<uint16_t>::write(w, part);
    }
    Codec<rec::EventsTransport>::write(w, d_.events_transport);
    Codec<bool>::write(w, d_.events_connected);
    Codec<bool>::write(w, d_.product_id != 0);
    if (d_.product_id != 0) Codec<uint16_t>::write(w, d_.product_id);
    Codec<int32_t>::write(w, static_cast<int32_t>(name_.size()));
    w.put(name_.data(), name_.size());
  }

 private:
  const domain::device::Device& d_;
  std::string_view name_;
  bool firmware_;
};

// Writes a record of its own type, with its size: lower() in one step.
template <typename Record>
ByteBuffer lower_after(uint64_t head_size, const auto& write_head,
                       const Record& record) {
  ByteBuffer out = allocate_buffer(head_size + Codec<Record>::size(record));
  Writer w(out.data);
  write_head(w);
  Codec<Record>::write(w, record);
  return out;
}

// A device event. Kinds whose records own no memory are converted on the
// stack; packets and pairing results go through their records.
ByteBuffer lower_device_event(const domain::DeviceEvent& e) {
  const DeviceRecord device(e.device);
  const auto head = [&](Writer& w) {
    Codec<int32_t>::write(w, 2);  // Event::DeviceEvent
    device.write(w);
    Codec<int32_t>::write(w, static_cast<int32_t>(e.kind.index()) + 1);
  };
  const uint64_t head_size = 4 + device.size() + 4;
  return std::visit(
      [&](const auto& k) -> ByteBuffer {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, domain::TrackingEvent>) {
          return lower_after(head_size, head, rec::to_record(k));
        } else if constexpr (std::is_same_v<K, domain::AccelerometerEvent>) {
          return lower_after(
              head_size, head,
              rec::AccelerometerEvent{k.timestamp, rec::to_record(k.accel),
                                      rec::to_record(k.gyro),
                                      rec::to_record(k.euler_angles)});
        } else if constexpr (std::is_same_v<K, domain::ImpactEvent>) {
          return lower_after(head_size, head, rec::ImpactEvent{k.timestamp});
        } else if constexpr (std::is_same_v<K, domain::ZeroResult>) {
          return lower_after(head_size, head, rec::ZeroResult{k.success});
        } else if constexpr (std::is_same_v<K, domain::SaveZeroResult>) {
          return lower_after(head_size, head, rec::SaveZeroResult{k.success});
        } else if constexpr (std::is_same_v<K, domain::CapabilitiesChanged>) {
          return lower_after(head_size, head, rec::CapabilitiesChanged{});
        } else if constexpr (std::is_same_v<K, domain::BatteryEvent>) {
          return lower_after(head_size, head,
                             rec::BatteryEvent{k.percent, k.charging});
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
