// Subscriptions: server-streaming calls of the hub whose replies come out
// one domain item at a time.
//
// subscribe_*() takes a copy of a service handle (the exported client
// copies it under its lock, then subscribes without the lock) and yields
// the stream once the hub has answered the call, or kStatus when the hub
// or the connection refuses it.
//
// HubStream::next() yields one of:
//   - the next item: the device list of one reply, the accessory map of one
//     reply, the low 16 bits of a shot delay, or one event; an event
//     message from which no event comes (no member, no device, no kind) is
//     skipped and the next message read;
//   - a kRefusedReply failure for a message that decodes but that the wire
//     conversion refuses: only that item fails, the stream stays open and
//     the next call reads the message after it;
//   - StreamEnd once the hub ended the stream, sent a failure status, the
//     connection broke, or a message did not decode; then on every later
//     call, without waiting. Ending releases the call.
// A message is taken and converted in the same step, so a next() dropped
// while it waits loses nothing. Dropping the stream resets an open call.
//
// Thread-safety: a stream is used by one task at a time and must outlive
// the task of its next(); the exported stream puts it behind its own lock.
#ifndef VORLIN_HUB_CLIENT_CLIENT_HUB_STREAMS_H_
#define VORLIN_HUB_CLIENT_CLIENT_HUB_STREAMS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "vorlin_hub_client/src/async/task.h"
#include "vorlin_hub_client/src/client/channel.h"
#include "vorlin_hub_client/src/client/hub_failure.h"
#include "vorlin_hub_client/src/client/typed_calls.h"
#include "vorlin_hub_common/src/accessory.h"
#include "vorlin_hub_common/src/device/device.h"
#include "vorlin_hub_common/src/events.h"
#include "vorlin_hub_server_interface/src/messages.h"

namespace vorlin_hub_client {

struct StreamEnd {};

// An item, a refused item (always kRefusedReply), or the end.
template <typename Item>
using StreamNext = std::variant<Item, HubFailure, StreamEnd>;

template <typename Reply, typename Item>
class HubStream {
 public:
  explicit HubStream(std::shared_ptr<TypedStream<Reply>> source)
      : source_(std::move(source)) {}
  HubStream(HubStream&&) = default;
  HubStream& operator=(HubStream&&) = default;
  HubStream(const HubStream&) = delete;
  HubStream& operator=(const HubStream&) = delete;

  Task<StreamNext<Item>> next();

 private:
  std::shared_ptr<TypedStream<Reply>> source_;  // null once ended
};

using EventStream =
    HubStream<vorlin::service_interface::Event, vorlin_hub_common::Event>;
using DeviceListStream =
    HubStream<vorlin::service_interface::DeviceListReply,
              std::vector<vorlin_hub_common::device::Device>>;
using AccessoryMapStream =
    HubStream<vorlin::service_interface::AccessoryMapReply,
              vorlin_hub_common::AccessoryMap>;
using ShotDelayStream =
    HubStream<vorlin::service_interface::GetShotDelayReply, uint16_t>;

extern template class HubStream<vorlin::service_interface::Event,
                                vorlin_hub_common::Event>;
extern template class HubStream<vorlin::service_interface::DeviceListReply,
                                std::vector<vorlin_hub_common::device::Device>>;
extern template class HubStream<vorlin::service_interface::AccessoryMapReply,
                                vorlin_hub_common::AccessoryMap>;
extern template class HubStream<vorlin::service_interface::GetShotDelayReply,
                                uint16_t>;

// Without a handle each fails with no_service_client.
Task<HubResult<EventStream>> subscribe_events(std::optional<Channel> handle);
Task<HubResult<DeviceListStream>> subscribe_device_list(
    std::optional<Channel> handle);
Task<HubResult<AccessoryMapStream>> subscribe_accessory_map(
    std::optional<Channel> handle);
// The request is built at the call; the task keeps no reference to `device`.
Task<HubResult<ShotDelayStream>> subscribe_shot_delay(
    std::optional<Channel> handle,
    const vorlin_hub_common::device::Device& device);

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_CLIENT_HUB_STREAMS_H_
