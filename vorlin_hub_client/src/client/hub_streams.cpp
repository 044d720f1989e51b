/*
 * Turns the hub's server-streaming subscriptions into typed item streams. subscribe() opens the
 * call with call_server_stream and wraps the raw stream in the stream type, failing in the same
 * ways as the unary operations. HubStream::next() pulls raw messages one at a time. It decodes and
 * converts each one through read_item and item_of, skips those that yield nothing, and returns a
 * refusal as an item. The stream ends on the raw stream's end, on a failure status or on an
 * undecodable message.
 */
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
  // The conversion yields an error or an optional event. An empty optional means this event is
  // skipped, not refused.
  auto converted = si::to_domain(message);
  if (!converted)
    return HubFailure::refused_reply(std::move(converted).error());
  if (!converted->has_value()) return std::nullopt;
  return std::move(**converted);
}

// Device list, accessory map and shot delay replies are never skipped; each message yields a value
// or a refusal.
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

// kItem means `out` was written, either as a value or as a refusal. kSkipped leaves `out` alone,
// and kUndecodable means the bytes did not decode as Reply.
enum class Read { kItem, kSkipped, kUndecodable };

// Decodes and converts one message into `out`: its item or its refusal.
template <typename Reply, typename Item>
Read decode_item(const std::string& bytes, StreamNext<Item>& out) {
  StatusOr<Reply> reply = decode_reply<Reply>(bytes);
  // The decode status is dropped; the caller only needs to know that it failed.
  if (std::holds_alternative<Status>(reply)) return Read::kUndecodable;
  std::optional<HubResult<Item>> item = item_of(std::get<Reply>(reply));
  if (!item) return Read::kSkipped;
  // A refusal is handed to the reader as this item rather than ending the stream, so the next call
  // to next() reads on.
  if (auto* refused = std::get_if<HubFailure>(&*item)) {
    out = std::move(*refused);
  } else {
    out = std::get<Item>(std::move(*item));
  }
  return Read::kItem;
}

// `out` holds a default Item on entry.
template <typename Reply, typename Item>
Read read_item(const std::string& bytes, StreamNext<Item>& out) {
  return decode_item<Reply>(bytes, out);
}

// Events of the plain form go straight from the bytes to the domain event;
// the others take the general way, with the same outcome.
template <>
Read read_item<si::Event, domain::Event>(const std::string& bytes,
                                         StreamNext<domain::Event>& out) {
  // The direct reader fills the default Event already held in `out`. When it returns false, the
  // message is decoded and converted the general way.
  if (si::read_event_directly(bytes, std::get<domain::Event>(out)))
    return Read::kItem;
  return decode_item<si::Event>(bytes, out);
}

template <typename Stream, typename Reply, typename Request>
Task<HubResult<Stream>> subscribe(std::optional<Channel> handle,
                                  std::string_view method, Request request) {
  if (!handle) co_return HubFailure::no_service_client();
  auto opening = call_server_stream<Reply>(*handle, method, std::move(request));
  auto opened = co_await opening;
  if (auto* status = std::get_if<Status>(&opened))
    co_return HubFailure::failed_call(std::move(*status));
  // Alternative 0 is the opened raw stream, which the stream type takes over.
  co_return Stream(std::get<0>(std::move(opened)));
}

}  // namespace

template <typename Reply, typename Item>
Task<StreamNext<Item>> HubStream<Reply, Item>::next() {
  // After an end, source_ is empty, so every later call yields StreamEnd at once without touching
  // the channel.
  while (source_ && source_->raw()) {
    auto reading = source_->raw()->next();
    std::optional<StatusOr<std::string>> message = co_await reading;
    // nullopt (the raw stream ended) and a Status (the call failed) both end the stream, and the
    // status is not reported.
    if (!message || std::holds_alternative<Status>(*message)) break;
    // A new StreamNext on each pass gives read_item the default Item it requires on entry.
    StreamNext<Item> item;
    const Read read = read_item<Reply>(std::get<std::string>(*message), item);
    // A message that does not decode ends the stream (and resets the call).
    if (read == Read::kUndecodable) break;
    if (read == Read::kSkipped) continue;
    co_return std::move(item);
  }
  // Dropping source_ releases the raw stream once the loop stops.
  source_.reset();
  co_return StreamEnd{};
}

// next() is defined only in this file, so these explicit instantiations are the only reply and
// item pairs that link.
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
