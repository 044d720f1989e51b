// The Device message and the domain Device.
//
// Wire to domain (device in) refuses a transport other than 0, 1, 2 or an
// events_transport other than 0, 1 (values compared as unsigned, so a
// negative one is refused too). Everything else narrows silently: the
// uuid keeps its first 6 bytes (zero-filled when shorter), capabilities
// the low 8 bits, each firmware number the low 16 bits (an absent version
// is 0.0.0), product_id the low 16 bits, the name its first 32 bytes (a
// byte cut, possibly inside a character).
//
// Domain to wire (device out) is total: firmware 0.0.0 is sent absent; the
// name is the name field up to its first zero byte, or empty when those
// bytes are not UTF-8.
//
// Pure functions; thread-safe.
#ifndef VORLIN_SERVICE_INTERFACE_DEVICE_CONVERSION_H_
#define VORLIN_SERVICE_INTERFACE_DEVICE_CONVERSION_H_

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vorlin_hub_common/src/device/device.h"
#include "vorlin_hub_server_interface/src/lib/converted.h"
#include "vorlin_hub_server_interface/src/messages.h"

namespace vorlin::service_interface {

Converted<vorlin_hub_common::device::Device> to_domain(const Device& device);
Device to_wire(const vorlin_hub_common::device::Device& device);

// Each device of the list, in the hub's order; one refused device refuses
// the whole list.
Converted<std::vector<vorlin_hub_common::device::Device>> to_domain(
    const DeviceListReply& reply);

// The first 6 of `bytes`, zero-filled when fewer (device uuids, paired
// addresses).
std::array<uint8_t, 6> first_six_bytes(std::string_view bytes);

}  // namespace vorlin::service_interface

#endif  // VORLIN_SERVICE_INTERFACE_DEVICE_CONVERSION_H_
