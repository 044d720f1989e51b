/*
 * Wraps a TrackingRing behind one mutex. The constructor allocates the ring, and push, latest and
 * closest each take the lock, refuse to work once the history is broken, then delegate to the
 * ring.
 */
#include "vorc/src/tracking_history/tracking_history.h"

#include <new>
#include <string>

#include "vorc/boundary/failure.h"

namespace vorc {
namespace {

// Turns a failed slot allocation into InternalFailure with the requested capacity in the message,
// e.g. "cannot allocate a tracking history of 4000000000 events".
vorlin_hub_client::TrackingRing make_ring(uint32_t capacity) {
  try {
    return vorlin_hub_client::TrackingRing(capacity);
  } catch (const std::bad_alloc&) {
    throw InternalFailure("cannot allocate a tracking history of " +
                          std::to_string(capacity) + " events");
  }
}

}  // namespace

TrackingHistory::TrackingHistory(uint32_t capacity) : ring_(make_ring(capacity)) {}

void TrackingHistory::check_usable() const {
  if (broken_)
    throw InternalFailure(
        "tracking history is unusable after an earlier failure");
}

void TrackingHistory::push(const vorlin_hub_common::TrackingEvent& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  check_usable();
  // The constructor accepts capacity 0; only pushing into such a ring fails. That failure also
  // sets broken_, so later latest and closest calls fail as well.
  if (ring_.capacity() == 0) {
    broken_ = true;
    throw InternalFailure(
        "cannot push into a tracking history of capacity 0");
  }
  ring_.push(event);
}

std::optional<vorlin_hub_common::TrackingEvent> TrackingHistory::latest() {
  std::lock_guard<std::mutex> lock(mutex_);
  check_usable();
  return ring_.latest();
}

std::optional<vorlin_hub_common::TrackingEvent> TrackingHistory::closest(
    uint32_t timestamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  check_usable();
  return ring_.closest(timestamp);
}

}  // namespace vorc
