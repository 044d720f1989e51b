/*
 * Converts domain events to their record form. to_record(Event) visits the event variant and
 * dispatches to the overload for each alternative. A device event becomes its device record plus
 * its kind, and the kind is converted by visiting its own variant. Packets keep only their type
 * code, except the vendor packet, which carries its tag, length and data; a case index beyond the
 * vendor case throws InternalFailure.
 */
#include "vorc/src/ffi_common/event_conversion.h"

#include <array>
#include <string>
#include <type_traits>

#include "vorc/boundary/failure.h"
#include "vorc/src/ffi_common/device_conversion.h"
#include "vorc/src/ffi_common/linalg_conversion.h"
#include "vorc/src/ffi_common/tracking_conversion.h"

namespace vorc::ffi_common {

namespace domain = vorlin_hub_common;

namespace {

// The helpers below overload to_record; keep the public overloads (device,
// tracking, vectors) visible beside them.
using ffi_common::to_record;

// Type code of each packet case but the vendor packet, by case index.
constexpr std::array<uint8_t, domain::kVendorPacketCase> kPacketTypeCodes = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
    0x0A, 0x10, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x11, 0x12, 0x13,
};

// Copies the fixed address into a byte vector of the same length.
Bytes address_bytes(const domain::Address& address) {
  return Bytes(address.begin(), address.end());
}

AccelerometerEvent to_record(const domain::AccelerometerEvent& e) {
  return {e.timestamp, to_record(e.accel), to_record(e.gyro),
          to_record(e.euler_angles)};
}

PairingResult to_record(const domain::PairingResult& e) {
  return {e.success, address_bytes(e.paired_address), e.paired_name, e.error};
}

DonglePairingResult to_record(const domain::DonglePairingResult& e) {
  return {e.dongle_id, e.success, address_bytes(e.paired_address),
          e.paired_name, e.error};
}

// Each domain kind maps to the record case of the same name; the closing static_assert makes any
// kind left unhandled fail to compile.
DeviceEventKind to_record(const domain::DeviceEventKind& kind) {
  return std::visit(
      [](const auto& k) -> DeviceEventKind {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, domain::AccelerometerEvent> ||
                      std::is_same_v<K, domain::TrackingEvent> ||
                      std::is_same_v<K, domain::PacketEvent> ||
                      std::is_same_v<K, domain::PairingResult>) {
          // These four kinds reach their named to_record overloads, including those brought in by
          // the using declaration.
          return to_record(k);
        } else if constexpr (std::is_same_v<K, domain::ImpactEvent>) {
          return ImpactEvent{k.timestamp};
        } else if constexpr (std::is_same_v<K, domain::ZeroResult>) {
          return ZeroResult{k.success};
        } else if constexpr (std::is_same_v<K, domain::SaveZeroResult>) {
          return SaveZeroResult{k.success};
        } else if constexpr (std::is_same_v<K, domain::CapabilitiesChanged>) {
          return CapabilitiesChanged{};
        } else {
          static_assert(std::is_same_v<K, domain::BatteryEvent>);
          return BatteryEvent{k.percent, k.charging};
        }
      },
      kind);
}

}  // namespace

PacketEvent to_record(const domain::PacketEvent& e) {
  const domain::Packet& p = e.packet;
  if (p.case_index < kPacketTypeCodes.size()) {
    // Cases below the vendor case carry only their type code, with Unsupported as the data.
    return {kPacketTypeCodes[p.case_index], Unsupported{}};
  }
  // The vendor case's index equals the table's size, so it is the only index past the table that
  // converts.
  if (p.case_index == domain::kVendorPacketCase) {
    const domain::VendorPacket& v = p.vendor;
    return {v.tag,
            VendorEventPacketData{v.len, Bytes(v.data.begin(), v.data.end())}};
  }
  // Any larger index has no record form.
  throw InternalFailure("packet case index " + std::to_string(p.case_index) +
                        " is out of range");
}

DeviceEvent to_record(const domain::DeviceEvent& e) {
  return {to_record(e.device), to_record(e.kind)};
}

// Each alternative of the event needs a to_record overload; device events go through the one
// above.
Event to_record(const domain::Event& event) {
  return std::visit([](const auto& e) -> Event { return to_record(e); }, event);
}

}  // namespace vorc::ffi_common
