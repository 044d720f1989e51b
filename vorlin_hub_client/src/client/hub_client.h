// HubClient: the optional service handle (a channel to the hub) and one
// unary operation per hub method, in domain values.
//
// The handle is absent until the first connect() that succeeds; each later
// success replaces it, a failure leaves it as it was. No operation removes
// it. Subscriptions live in hub_streams.h: they take a copy of the handle.
//
// Every request operation takes the handle and its arguments when it is
// called: the request is built then, and the returned task refers neither
// to the HubClient nor to the arguments. When it runs it fails with
// kNoServiceClient without a handle, with kStatus when the call fails
// (failure status, no reply, reply that does not decode), and with
// kRefusedReply when the wire conversion refuses the reply (hub_failure.h).
// Narrow arguments are sent widened and unchecked; narrow results keep
// their low bits.
//
// Thread-safety: none of its own. The exported client holds its lock
// exclusively around connect() (which writes the handle when it ends, so
// the HubClient must outlive that task) and around every request operation
// from the call to the end of its task, and shared while it copies the
// handle for a subscription.
#ifndef VORLIN_HUB_CLIENT_CLIENT_HUB_CLIENT_H_
#define VORLIN_HUB_CLIENT_CLIENT_HUB_CLIENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vorlin_hub_client/src/async/task.h"
#include "vorlin_hub_client/src/client/channel.h"
#include "vorlin_hub_client/src/client/hub_failure.h"
#include "vorlin_hub_common/src/accessory.h"
#include "vorlin_hub_common/src/device/device.h"
#include "vorlin_hub_common/src/error.h"
#include "vorlin_hub_common/src/linalg.h"
#include "vorlin_hub_common/src/screen_info.h"

namespace vorlin_hub_client {

inline constexpr const char* kTransportError = "transport error";

class HubClient {
 public:
  using Device = vorlin_hub_common::device::Device;

  // Opens a channel on `socket_name` (the pipe and the HTTP/2 connection).
  // Yields nullopt once it is the service handle, or the error "transport
  // error" whose one cause is the channel's failure text.
  Task<std::optional<vorlin_hub_common::Error>> connect(
      std::string socket_name);

  const std::optional<Channel>& service_handle() const {
    return service_handle_;
  }

  // Queries.
  Task<HubResult<std::vector<Device>>> get_device_list() const;
  Task<HubResult<vorlin_hub_common::AccessoryMap>> get_accessory_map() const;
  Task<HubResult<vorlin_hub_common::ScreenInfo>> get_screen_info_by_id(
      uint8_t screen_id) const;
  Task<HubResult<uint16_t>> get_shot_delay(const Device& device) const;
  Task<HubResult<uint8_t>> read_register(const Device& device, uint8_t port,
                                         uint8_t bank, uint8_t address) const;

  // Commands.
  Task<HubDone> set_shot_delay(const Device& device, uint16_t delay_ms) const;
  Task<HubResult<uint16_t>> reset_shot_delay(const Device& device) const;
  Task<HubDone> save_shot_delay(const Device& device) const;
  Task<HubDone> write_register(const Device& device, uint8_t port, uint8_t bank,
                               uint8_t address, uint8_t data) const;
  Task<HubDone> write_vendor(const Device& device, uint8_t tag,
                             std::string_view data) const;
  Task<HubDone> flash_settings(const Device& device) const;
  Task<HubDone> reset_zero(const Device& device) const;
  Task<HubDone> zero(const Device& device,
                     const vorlin_hub_common::Vector3& translation,
                     const vorlin_hub_common::Vector2& target) const;
  Task<HubDone> update_accessory_info_map(
      const vorlin_hub_common::AccessoryInfoMap& map) const;

 private:
  std::optional<Channel> service_handle_;
};

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_CLIENT_HUB_CLIENT_H_
