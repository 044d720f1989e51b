/*
 * Implements next() of the four stream objects through one coroutine template. It locks the
 * stream's mutex and awaits the subscription's next outcome. An end becomes ClientError StreamEnd,
 * and a hub failure goes to fail_refused. An item becomes its result through the result_of
 * overload for its type; the four public functions only choose the result type.
 */
#include "vorc/src/client/streams.h"

#include <variant>
#include <vector>

#include "vorc/boundary/arguments.h"
#include "vorc/boundary/failure.h"
#include "vorc/src/client/client_error.h"
#include "vorc/src/client/client_results.h"

namespace vorc {
namespace {

using vorlin_hub_client::HubFailure;
using vorlin_hub_client::RwLockGuard;
using vorlin_hub_client::StreamEnd;

template <typename R, typename Stream>
Task<R> next_item(std::shared_ptr<Stream> stream) {
  // The guard lives across the await below, so a later call waits until this one has its outcome.
  RwLockGuard guard = co_await stream->mutex().lock();
  auto reading = stream->source().next();
  auto outcome = co_await reading;
  if (std::holds_alternative<StreamEnd>(outcome))
    throw DeclaredClientError(ClientError::StreamEnd);
  if (auto* refused = std::get_if<HubFailure>(&outcome))
    fail_refused(refused->error);
  // Index 0 holds the item; result_of picks its encoding by the item's type.
  co_return result_of(std::get<0>(outcome));
}

}  // namespace

Task<ByteBuffer> next_event(std::shared_ptr<EventStream> stream) {
  return next_item<ByteBuffer>(std::move(stream));
}

Task<ByteBuffer> next_device_list(std::shared_ptr<DeviceListStream> stream) {
  return next_item<ByteBuffer>(std::move(stream));
}

Task<uint16_t> next_shot_delay(std::shared_ptr<ShotDelayStream> stream) {
  return next_item<uint16_t>(std::move(stream));
}

Task<ByteBuffer> next_accessory_map(
    std::shared_ptr<AccessoryMapStream> stream) {
  return next_item<ByteBuffer>(std::move(stream));
}

}  // namespace vorc
