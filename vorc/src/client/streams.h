// The four exported stream objects: EventStream, DeviceListStream,
// ShotDelayStream and AccessoryMapStream. Each owns one open subscription
// of the hub (a HubStream) behind its own fair AsyncMutex, and is
// independent of the Client that made it.
//
// next() takes the mutex, waiting in turn behind earlier calls (calls are
// served in the order in which they began to wait), asks the subscription
// for its next outcome and converts it:
//   - an item becomes its record form (an Event record, a list of Device
//     records, a list of AccessoryMapEntry records, the u16 delay);
//   - the end of the subscription, a failure status or a broken
//     connection is ClientError StreamEnd, on that call and on every later
//     one without waiting (the HubStream stays ended);
//   - an item that the wire conversion refuses completes that call with
//     code 2; the stream stays open and the next call reads the following
//     message.
// The item is taken and converted in one step of the call, so a next()
// dropped while it waits loses nothing. Freeing the last handle destroys
// the stream and resets its call.
//
// Thread-safety: next() may be called on any clone of a handle from any
// thread, with any number of calls pending; the mutex serialises them.
#ifndef VORC_CLIENT_STREAMS_H_
#define VORC_CLIENT_STREAMS_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "vorc/boundary/async_call.h"
#include "vorc/boundary/handle_table.h"
#include "vorlin_hub_client/src/async/async_rw_lock.h"
#include "vorlin_hub_client/src/client/hub_streams.h"

namespace vorc {

template <typename Source, ObjectKind Kind>
class SubscriptionStream {
 public:
  static constexpr ObjectKind kKind = Kind;

  explicit SubscriptionStream(Source source) : source_(std::move(source)) {}
  SubscriptionStream(const SubscriptionStream&) = delete;
  SubscriptionStream& operator=(const SubscriptionStream&) = delete;

  // Orders the next() calls of all clones.
  vorlin_hub_client::AsyncMutex& mutex() { return mutex_; }
  Source& source() { return source_; }  // REQUIRES: mutex held

 private:
  vorlin_hub_client::AsyncMutex mutex_;
  Source source_;
};

using EventStream = SubscriptionStream<vorlin_hub_client::EventStream,
                                       ObjectKind::kEventStream>;
using DeviceListStream = SubscriptionStream<vorlin_hub_client::DeviceListStream,
                                            ObjectKind::kDeviceListStream>;
using ShotDelayStream = SubscriptionStream<vorlin_hub_client::ShotDelayStream,
                                           ObjectKind::kShotDelayStream>;
using AccessoryMapStream =
    SubscriptionStream<vorlin_hub_client::AccessoryMapStream,
                       ObjectKind::kAccessoryMapStream>;

// The next item of each stream. Results: an encoded Event record, an
// encoded list of Device records, the delay, an encoded list of
// AccessoryMapEntry records.
Task<ByteBuffer> next_event(std::shared_ptr<EventStream> stream);
Task<ByteBuffer> next_device_list(std::shared_ptr<DeviceListStream> stream);
Task<uint16_t> next_shot_delay(std::shared_ptr<ShotDelayStream> stream);
Task<ByteBuffer> next_accessory_map(std::shared_ptr<AccessoryMapStream> stream);

}  // namespace vorc

#endif  // VORC_CLIENT_STREAMS_H_
