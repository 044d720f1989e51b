// How a device reaches the hub, and how its events do. Shared unchanged by
// the domain Device and the boundary records; 8-bit enums whose
// enumerators are numbered from 0 in declared order.
#ifndef VORLIN_HUB_COMMON_DEVICE_TRANSPORT_H_
#define VORLIN_HUB_COMMON_DEVICE_TRANSPORT_H_

#include <cstdint>

namespace vorlin_hub_common::device {

enum class Transport : uint8_t {
  Usb,     // "Direct USB connection"
  UsbMux,  // "BLE connection via mux/dongle"
  UdpMux,  // "UDP connection via mux (not yet implemented)"
};

// "How events/sensor data are transmitted from the device"
enum class EventsTransport : uint8_t {
  Wired,      // "Events transmitted via wired USB connection"
  Bluetooth,  // "Events transmitted via BLE (wireless)"
};

}  // namespace vorlin_hub_common::device

#endif  // VORLIN_HUB_COMMON_DEVICE_TRANSPORT_H_
