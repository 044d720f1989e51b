/*
 * Converts the Device message to and from the domain Device, and a DeviceListReply to a list of
 * domain devices. Wire to domain checks both enum fields before building anything, so a refusal
 * leaves no partly filled device; the remaining fields are then narrowed by casts. The list form
 * converts devices in order and stops at the first refusal, passing it on. Domain to wire copies
 * each field back out, with the firmware and name handled by domain helpers.
 */
#include "vorlin_hub_server_interface/src/lib/device_conversion.h"

#include <algorithm>
#include <utility>

#include "vorlin_hub_common/src/utf8.h"

namespace vorlin::service_interface {

namespace domain = vorlin_hub_common::device;

namespace {

// Bounds for the transport checks below: a wire value at or above them is refused.
constexpr uint32_t kTransportCount = 3;
constexpr uint32_t kEventsTransportCount = 2;

}  // namespace

std::array<uint8_t, 6> first_six_bytes(std::string_view bytes) {
  std::array<uint8_t, 6> out{};
  // Copies min(size, 6) bytes: a 4-byte input fills out[0..4), and out[4] and out[5] stay 0 from
  // the value initialization above.
  std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
  return out;
}

Converted<domain::Device> to_domain(const Device& w) {
  // The unsigned cast turns a negative wire value huge: -1 becomes 4294967295, so it is refused
  // just like 3.
  if (static_cast<uint32_t>(w.transport) >= kTransportCount) {
    return refuse_out_of_range("Device.transport", w.transport);
  }
  if (static_cast<uint32_t>(w.events_transport) >= kEventsTransportCount) {
    return refuse_out_of_range("Device.events_transport", w.events_transport);
  }

  domain::Device d;
  d.uuid = first_six_bytes(w.uuid);
  d.transport = static_cast<domain::Transport>(w.transport);
  d.capabilities = static_cast<uint8_t>(w.capabilities);
  if (w.firmware_version) {
    d.firmware_version = {static_cast<uint16_t>(w.firmware_version->major),
                          static_cast<uint16_t>(w.firmware_version->minor),
                          static_cast<uint16_t>(w.firmware_version->patch)};
  }
  d.events_transport = static_cast<domain::EventsTransport>(w.events_transport);
  d.events_connected = w.events_connected;
  d.product_id = static_cast<uint16_t>(w.product_id);
  domain::set_name(d, w.name);
  return d;
}

Device to_wire(const domain::Device& d) {
  Device w;
  w.uuid.assign(d.uuid.begin(), d.uuid.end());
  w.transport = static_cast<int32_t>(d.transport);
  if (domain::has_firmware(d)) {
    w.firmware_version = FirmwareVersion{
        d.firmware_version[0], d.firmware_version[1], d.firmware_version[2]};
  }
  w.capabilities = d.capabilities;
  w.events_transport = static_cast<int32_t>(d.events_transport);
  w.events_connected = d.events_connected;
  w.product_id = d.product_id;
  w.name = domain::name_text(d);
  return w;
}

Converted<std::vector<domain::Device>> to_domain(const DeviceListReply& reply) {
  std::vector<domain::Device> devices;
  devices.reserve(reply.device_list.size());
  for (const Device& w : reply.device_list) {
    Converted<domain::Device> d = to_domain(w);
    // One refused device refuses the whole reply, and the devices converted before it are dropped.
    if (!d) return d.refusal();
    devices.push_back(*d);
  }
  return devices;
}

}  // namespace vorlin::service_interface
