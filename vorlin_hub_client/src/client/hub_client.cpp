/*
 * Implements every HubClient operation as one unary call through a shared template. Each operation
 * builds its wire request from its arguments at the call, then passes a by-value copy of the
 * handle, the method name, the request and a reply converter to unary(). When that task runs, it
 * fails without a handle, awaits call_unary, and turns a failure status into kStatus. Otherwise
 * the reply goes through the converter and as_result, which picks the overload for the converter's
 * return type. connect() stores the channel only when it succeeds.
 */
#include "vorlin_hub_client/src/client/hub_client.h"

#include <type_traits>
#include <utility>

#include "vorlin_hub_client/src/client/typed_calls.h"
#include "vorlin_hub_server_interface/src/lib/accessory_conversion.h"
#include "vorlin_hub_server_interface/src/lib/device_conversion.h"
#include "vorlin_hub_server_interface/src/lib/reply_value_conversion.h"
#include "vorlin_hub_server_interface/src/lib/request_assembly.h"
#include "vorlin_hub_server_interface/src/lib/screen_conversion.h"

namespace vorlin_hub_client {
namespace {

namespace si = vorlin::service_interface;
namespace domain = vorlin_hub_common;

// A reply converted: total conversions give the value, the others a
// Converted<T> that may hold a refusal.
template <typename T>
HubResult<T> as_result(T value) {
  // A conversion that cannot fail gives the plain value, which becomes the variant's value
  // alternative and can never be a refusal.
  return value;
}
// A conversion that may refuse goes through accept_converted, so a refusal becomes kRefusedReply
// carrying the conversion's own error.
template <typename T>
HubResult<T> as_result(si::Converted<T>&& converted) {
  return accept_converted(std::move(converted));
}

// The operation's result type comes from whatever `convert` returns for a const Reply, passed
// through as_result's overloads. For example, nothing() returns std::monostate, which gives
// HubDone, and a Converted<AccessoryMap> gives HubResult<AccessoryMap>.
template <typename Reply, typename Convert>
using ResultOf =
    decltype(as_result(std::declval<Convert&>()(std::declval<const Reply&>())));

// One unary call of `method` on `handle`, its reply turned into the
// operation's result by `convert`. `method` is a literal.
template <typename Reply, typename Request, typename Convert>
Task<ResultOf<Reply, Convert>> unary(std::optional<Channel> handle,
                                     std::string_view method, Request request,
                                     Convert convert) {
  // No call starts without a handle. The request was already built by the caller and is dropped
  // here.
  if (!handle) co_return HubFailure::no_service_client();
  auto calling = call_unary<Reply>(*handle, method, std::move(request));
  // StatusOr holds either the decoded reply or a Status. A Status covers a failure status, a
  // missing reply and a reply that does not decode.
  StatusOr<Reply> reply = co_await calling;
  if (auto* status = std::get_if<Status>(&reply))
    co_return HubFailure::failed_call(std::move(*status));
  // Reached only with a decoded reply. The converter runs on it in place, and its outcome is
  // mapped to a value or a refusal.
  co_return as_result(convert(std::get<Reply>(reply)));
}

// Converter for methods whose reply is EmptyMessage: there is nothing to convert, so success is
// std::monostate and the operation yields HubDone.
std::monostate nothing(const si::EmptyMessage&) { return {}; }

}  // namespace

// `this` is written after the await, so the HubClient must still exist when the task finishes.
Task<std::optional<domain::Error>> HubClient::connect(std::string socket_name) {
  auto connecting = Channel::connect(std::move(socket_name));
  auto made = co_await connecting;
  // The string alternative is the channel's failure text. It becomes the single cause of a
  // "transport error" error, and service_handle_ keeps its earlier value.
  if (auto* failure = std::get_if<std::string>(&made))
    co_return domain::Error(kTransportError, {std::move(*failure)});
  // A later successful connect replaces any earlier handle.
  service_handle_ = std::get<Channel>(std::move(made));
  co_return std::nullopt;
}

Task<HubResult<std::vector<HubClient::Device>>> HubClient::get_device_list()
    const {
  return unary<si::DeviceListReply>(
      service_handle_, "GetDeviceList", si::empty_request(),
      [](const si::DeviceListReply& r) { return si::to_domain(r); });
}

Task<HubResult<domain::AccessoryMap>> HubClient::get_accessory_map() const {
  return unary<si::AccessoryMapReply>(
      service_handle_, "GetAccessoryMap", si::empty_request(),
      [](const si::AccessoryMapReply& r) { return si::to_domain(r); });
}

Task<HubResult<domain::ScreenInfo>> HubClient::get_screen_info_by_id(
    uint8_t screen_id) const {
  return unary<si::ScreenInfoReply>(
      service_handle_, "GetScreenInfoById",
      si::get_screen_info_by_id_request(screen_id),
      [](const si::ScreenInfoReply& r) { return si::to_domain(r); });
}

Task<HubResult<uint16_t>> HubClient::get_shot_delay(
    const Device& device) const {
  return unary<si::GetShotDelayReply>(
      service_handle_, "GetShotDelay", si::get_shot_delay_request(device),
      [](const si::GetShotDelayReply& r) { return si::shot_delay_ms(r); });
}

Task<HubResult<uint8_t>> HubClient::read_register(const Device& device,
                                                  uint8_t port, uint8_t bank,
                                                  uint8_t address) const {
  return unary<si::ReadRegisterReply>(
      service_handle_, "ReadRegister",
      si::read_register_request(device, port, bank, address),
      [](const si::ReadRegisterReply& r) { return si::register_value(r); });
}

Task<HubDone> HubClient::set_shot_delay(const Device& device,
                                        uint16_t delay_ms) const {
  return unary<si::EmptyMessage>(service_handle_, "SetShotDelay",
                                 si::set_shot_delay_request(device, delay_ms),
                                 nothing);
}

// Unlike the other commands, this one yields a value: the delay the reply reports, read the same
// way as in get_shot_delay.
Task<HubResult<uint16_t>> HubClient::reset_shot_delay(
    const Device& device) const {
  return unary<si::ResetShotDelayReply>(
      service_handle_, "ResetShotDelay", si::reset_shot_delay_request(device),
      [](const si::ResetShotDelayReply& r) { return si::shot_delay_ms(r); });
}

Task<HubDone> HubClient::save_shot_delay(const Device& device) const {
  return unary<si::EmptyMessage>(service_handle_, "SaveShotDelay",
                                 si::save_shot_delay_request(device), nothing);
}

Task<HubDone> HubClient::write_register(const Device& device, uint8_t port,
                                        uint8_t bank, uint8_t address,
                                        uint8_t data) const {
  return unary<si::EmptyMessage>(
      service_handle_, "WriteRegister",
      si::write_register_request(device, port, bank, address, data), nothing);
}

Task<HubDone> HubClient::write_vendor(const Device& device, uint8_t tag,
                                      std::string_view data) const {
  return unary<si::EmptyMessage>(service_handle_, "WriteVendor",
                                 si::write_vendor_request(device, tag, data),
                                 nothing);
}

Task<HubDone> HubClient::flash_settings(const Device& device) const {
  return unary<si::EmptyMessage>(service_handle_, "FlashSettings",
                                 si::flash_settings_request(device), nothing);
}

Task<HubDone> HubClient::reset_zero(const Device& device) const {
  return unary<si::EmptyMessage>(service_handle_, "ResetZero",
                                 si::reset_zero_request(device), nothing);
}

Task<HubDone> HubClient::zero(const Device& device,
                              const domain::Vector3& translation,
                              const domain::Vector2& target) const {
  return unary<si::EmptyMessage>(service_handle_, "Zero",
                                 si::zero_request(device, translation, target),
                                 nothing);
}

Task<HubDone> HubClient::update_accessory_info_map(
    const domain::AccessoryInfoMap& map) const {
  return unary<si::EmptyMessage>(service_handle_, "UpdateAccessoryInfoMap",
                                 si::update_accessory_info_map_request(map),
                                 nothing);
}

}  // namespace vorlin_hub_client
