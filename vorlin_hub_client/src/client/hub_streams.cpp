#include "vorlin_hub_client/src/client/hub_streams.h"

#include <optional>
#include <string_view>
#include <utility>

#include "vorlin_hub_server_interface/src/lib/accessory_conversion.h"
#include "vorlin_hub_server_interface/src/lib/device_conversion.h"
#include "vorlin_hub_server_interface/src/lib/direct_event_reader.h"
#include "vorlin_hub_server_interface/src/lib/event_conversion.h"
#include "vorlin_hub_server_interface/src/lib/reply_value_conversion.h"
#include "vorlin_hub_server_interface/src/lib/request_assembly.h"

namespace vorlin_hub_client {
namespace {

namespace si = vorlin::service_interface;
namespace domain = vorlin_hub_common;

// What one reply yields: its item, a refusal, or nothing (skipped).
std::optional<HubResult<domain::Event>> item_of(const si::Event& message) {
  auto converted = si::to_domain(message);
  if (!converted)
    return HubFailure::refused_reply(std::move(converted).error());
  if (!converted->has_value()) return std::nullopt;
  return std::move(**converted);
}

std::optional<HubResult<std::vector<domain::device::Device>>> item_of(
    const si::DeviceListReply& message) {
  return accept_converted(si::to_domain(message));
}

std::optional<HubResult<domain::AccessoryMap>> item_of(
    const si::AccessoryMapReply& message) {
  return accept_converted(si::to_domain(message));
}

std::optional<HubResult<uint16_t>> item_of(
    const si::GetShotDelayReply& message) {
  return si::shot_delay_ms(message);
}

// Decodes and converts one message into `item` (left empty when the
// message is skipped); false when the message does not decode.
template <typename Reply, typename Item>
bool read_item(const std::string& bytes, std::optional<HubResult<Item>>& item) {
  StatusOr<Reply> reply = decode_reply<Reply>(bytes);
  if (std::holds_alternative<Status>(reply)) return false;
  item = item_of(std::get<Reply>(reply));
  return true;
}

// Events of the plain form go straight from the bytes to the domain event;
// the others take the general way, with the same outcome.
template <>
bool read_item<si::Event, domain::Event>(
    const std::string& bytes, std::optional<HubResult<domain::Event>>& item) {
  auto& event = std::get<domain::Event>(item.emplace());
  if (si::read_event_directly(bytes, event)) return true;
  item.reset();
  StatusOr<si::Event> reply = decode_reply<si::Event>(bytes);
  if (std::holds_alternative<Status>(reply)) return false;
  item = item_of(std::get<si::Event>(reply));
  return true;
}

template <typename Stream, typename Reply, typename Request>
Task<HubResult<Stream>> subscribe(std::optional<Channel> handle,
                                  std::string_view method, Request request) {
  if (!handle) co_return HubFailure::no_service_client();
  auto opening = call_server_stream<Reply>(*handle, method, std::move(request));
  auto opened = co_await opening;
  if (auto* status = std::get_if<Status>(&opened))
    co_return HubFailure::failed_call(std::move(*status));
  co_return Stream(std::get<0>(std::move(opened)));
}

}  // namespace

template <typename Reply, typename Item>
Task<StreamNext<Item>> HubStream<Reply, Item>::next() {
  while (source_ && source_->raw()) {
    auto reading = source_->raw()->next();
    std::optional<StatusOr<std::string>> message = co_await reading;
    if (!message || std::holds_alternative<Status>(*message)) break;
    std::optional<HubResult<Item>> item;
    // A message that does not decode ends the stream (and resets the call).
    if (!read_item<Reply>(std::get<std::string>(*message), item)) break;
    if (!item) continue;
    if (auto* refused = std::get_if<HubFailure>(&*item))
      co_return std::move(*refused);
    co_return std::get<Item>(std::move(*item));
  }
  source_.reset();
  co_return StreamEnd{};
}

template class HubStream<si::Event, domain::Event>;
template class HubStream<si::DeviceListReply,
                         std::vector<domain::device::Device>>;
template class HubStream<si::AccessoryMapReply, domain::AccessoryMap>;
template class HubStream<si::GetShotDelayReply, uint16_t>;

Task<HubResult<EventStream>> subscribe_events(std::optional<Channel> handle) {
  return subscribe<EventStream, si::Event>(
      std::move(handle), "SubscribeEvents", si::empty_request());
}

Task<HubResult<DeviceListStream>> subscribe_device_list(
    std::optional<Channel> handle) {
  return subscribe<DeviceListStream, si::DeviceListReply>(
      std::move(handle), "SubscribeDeviceList", si::empty_request());
}

Task<HubResult<AccessoryMapStream>> subscribe_accessory_map(
    std::optional<Channel> handle) {
  return subscribe<AccessoryMapStream, si::AccessoryMapReply>(
      std::move(handle), "SubscribeAccessoryMap", si::empty_request());
}

Task<HubResult<ShotDelayStream>> subscribe_shot_delay(
    std::optional<Channel> handle, const domain::device::Device& device) {
  return subscribe<ShotDelayStream, si::GetShotDelayReply>(
      std::move(handle), "SubscribeShotDelay",
      si::subscribe_shot_delay_request(device));
}

}  // namespace vorlin_hub_client
