// The request message of every hub method, built from the method's
// arguments as domain values.
//
// A device is always present, converted by device out. Narrow arguments
// (tags, register fields, screen ids, delays) are widened to 32 bits;
// proto3 then omits the ones that are 0. Zero always carries translation
// and target, never a tracking event. Four methods send the bare Device
// message and two wrap it in DeviceRequest; the two forms differ on the
// wire, so each method has its own function.
//
// Total, pure functions; thread-safe.
#ifndef VORLIN_SERVICE_INTERFACE_REQUEST_ASSEMBLY_H_
#define VORLIN_SERVICE_INTERFACE_REQUEST_ASSEMBLY_H_

#include <cstdint>
#include <string_view>

#include "vorlin_hub_common/src/accessory.h"
#include "vorlin_hub_common/src/device/device.h"
#include "vorlin_hub_common/src/linalg.h"
#include "vorlin_hub_server_interface/src/messages.h"

namespace vorlin::service_interface {

// GetDeviceList, SubscribeDeviceList, GetAccessoryMap,
// SubscribeAccessoryMap, SubscribeEvents.
EmptyMessage empty_request();

UpdateAccessoryInfoMapRequest update_accessory_info_map_request(
    const vorlin_hub_common::AccessoryInfoMap& map);

GetScreenInfoByIdRequest get_screen_info_by_id_request(uint8_t screen_id);

WriteVendorRequest write_vendor_request(
    const vorlin_hub_common::device::Device& device, uint8_t tag,
    std::string_view data);

ReadRegisterRequest read_register_request(
    const vorlin_hub_common::device::Device& device, uint8_t port, uint8_t bank,
    uint8_t address);

WriteRegisterRequest write_register_request(
    const vorlin_hub_common::device::Device& device, uint8_t port, uint8_t bank,
    uint8_t address, uint8_t data);

DeviceRequest flash_settings_request(
    const vorlin_hub_common::device::Device& device);

ZeroRequest zero_request(const vorlin_hub_common::device::Device& device,
                         const vorlin_hub_common::Vector3& translation,
                         const vorlin_hub_common::Vector2& target);

Device reset_zero_request(const vorlin_hub_common::device::Device& device);

Device get_shot_delay_request(const vorlin_hub_common::device::Device& device);

SetShotDelayRequest set_shot_delay_request(
    const vorlin_hub_common::device::Device& device, uint16_t delay_ms);

Device reset_shot_delay_request(
    const vorlin_hub_common::device::Device& device);

Device save_shot_delay_request(const vorlin_hub_common::device::Device& device);

DeviceRequest subscribe_shot_delay_request(
    const vorlin_hub_common::device::Device& device);

}  // namespace vorlin::service_interface

#endif  // VORLIN_SERVICE_INTERFACE_REQUEST_ASSEMBLY_H_
