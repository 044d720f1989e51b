/*
 * Converts an Event message into an optional domain Event. A dongle pairing result converts
 * directly. A device event converts its device first, then sends its kind through the overloaded
 * convert() functions, one per wire kind, each returning a converted kind or a refusal. Required
 * sub-messages are checked before any part is built. A refusal from the device or the kind is
 * forwarded unchanged through refusal().
 */
#include "vorlin_hub_server_interface/src/lib/event_conversion.h"

#include <string>
#include <type_traits>
#include <variant>

#include "vorlin_hub_server_interface/src/lib/device_conversion.h"
#include "vorlin_hub_server_interface/src/lib/linalg_conversion.h"
#include "vorlin_hub_server_interface/src/lib/packet_decoder.h"

namespace vorlin::service_interface {

namespace domain = vorlin_hub_common;

namespace {

using Kind = Converted<domain::DeviceEventKind>;

// The vectors are checked in field order, so a message missing several names only the first: one
// without acceleration and angular_velocity is refused for acceleration.
Kind convert(const AccelerometerEvent& e) {
  if (!e.acceleration) return refuse("AccelerometerEvent without acceleration");
  if (!e.angular_velocity) {
    return refuse("AccelerometerEvent without angular_velocity");
  }
  if (!e.euler_angles) return refuse("AccelerometerEvent without euler_angles");
  return domain::AccelerometerEvent{e.timestamp, to_domain(*e.acceleration),
                                    to_domain(*e.angular_velocity),
                                    to_domain(*e.euler_angles)};
}

Kind convert(const TrackingEvent& e) {
  if (!e.aimpoint) return refuse("TrackingEvent without aimpoint");
  if (!e.pose) return refuse("TrackingEvent without pose");
  // The pose's own parts are checked only after the pose itself, since reaching them dereferences
  // e.pose.
  if (!e.pose->rotation) return refuse("Pose without rotation");
  if (!e.pose->translation) return refuse("Pose without translation");
  return domain::TrackingEvent{
      e.timestamp,
      to_domain(*e.aimpoint),
      domain::Pose{to_domain(*e.pose->rotation),
                   to_domain(*e.pose->translation)},
      e.distance,
      e.screen_id,
  };
}

Kind convert(const ImpactEvent& e) { return domain::ImpactEvent{e.timestamp}; }

Kind convert(const PacketEvent& e) {
  PacketDecodeError error;
  // error is filled only when decoding fails; its message() becomes the text after the refusal's
  // prefix.
  std::optional<domain::Packet> packet = decode_packet(e.bytes, &error);
  if (!packet) {
    return refuse("PacketEvent bytes do not decode: " + error.message());
  }
  return domain::PacketEvent{*packet};
}

Kind convert(const ZeroResultEvent& e) { return domain::ZeroResult{e.success}; }

Kind convert(const SaveZeroResultEvent& e) {
  return domain::SaveZeroResult{e.success};
}

Kind convert(const CapabilitiesChangedEvent&) {
  return domain::CapabilitiesChanged{};
}

Kind convert(const PairingResultEvent& e) {
  // The paired address keeps its first 6 bytes, zero-filled when shorter; the name and error pass
  // through.
  return domain::PairingResult{e.success, first_six_bytes(e.paired_address),
                               e.paired_name, e.error};
}

Kind convert(const BatteryEvent& e) {
  // Keeps the low 8 bits: a percent of 300 becomes 44.
  return domain::BatteryEvent{static_cast<uint8_t>(e.percent), e.charging};
}

domain::DonglePairingResult convert(const DonglePairingResultEvent& e) {
  return {e.dongle_id, e.success, first_six_bytes(e.paired_address),
          e.paired_name, e.error};
}

}  // namespace

Converted<std::optional<domain::Event>> to_domain(const Event& event) {
  using Result = std::optional<domain::Event>;
  // A dongle pairing result carries no device, so it is handled before the device-event checks.
  if (const auto* dongle =
          std::get_if<DonglePairingResultEvent>(&event.event)) {
    return Result(convert(*dongle));
  }
  const auto* device_event = std::get_if<DeviceEvent>(&event.event);
  // These cases give no event rather than a refusal, so the event stream can skip the message.
  if (device_event == nullptr || !device_event->device ||
      std::holds_alternative<std::monostate>(device_event->kind)) {
    return Result();  // no event
  }

  Converted<domain::device::Device> device = to_domain(*device_event->device);
  // The device is converted before the kind, so a message with both a bad device and a bad kind
  // reports the device.
  if (!device) return device.refusal();
  Kind kind = std::visit(
      [](const auto& k) -> Kind {
        // The monostate branch still has to return a Kind, so the visitor compiles for every
        // alternative of the variant.
        if constexpr (std::is_same_v<std::decay_t<decltype(k)>,
                                     std::monostate>) {
          return refuse("DeviceEvent without kind");  // excluded above
        } else {
          return convert(k);
        }
      },
      device_event->kind);
  if (!kind) return kind.refusal();
  return Result(domain::DeviceEvent{*device, std::move(*kind)});
}

}  // namespace vorlin::service_interface
