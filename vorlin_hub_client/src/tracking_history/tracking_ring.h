// A fixed-capacity ring of the most recent tracking events, with the
// closest-timestamp search.
//
// Slots are allocated once, at construction, and not touched before they
// are written, so a large capacity costs only the memory it uses. The
// timestamps also sit in a contiguous array of their own so the search
// scans 4 bytes per event.
//
// Invariants:
//  1. head < capacity (for capacity > 0); the stored slots are 0..head-1
//     until the ring has wrapped (full), then all capacity slots.
//  2. stamps[i] == events[i].timestamp for every stored slot i.
//
// Not thread-safe: the exported TrackingHistory serialises access.
#ifndef VORLIN_HUB_CLIENT_TRACKING_HISTORY_TRACKING_RING_H_
#define VORLIN_HUB_CLIENT_TRACKING_HISTORY_TRACKING_RING_H_

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "vorlin_hub_common/src/events.h"

namespace vorlin_hub_client {

using vorlin_hub_common::TrackingEvent;

// Index of the first element of `stamps[0..count)` whose distance to
// `target` (|a - b| as unsigned 32-bit, no wrap-around) is smallest;
// nullopt when count is 0.
std::optional<size_t> closest_index(const uint32_t* stamps, size_t count,
                                    uint32_t target);

class TrackingRing {
 public:
  // Throws std::bad_alloc when the slots cannot be allocated.
  explicit TrackingRing(uint32_t capacity);

  uint32_t capacity() const { return capacity_; }
  size_t size() const { return full_ ? capacity_ : head_; }

  // Stores `event` in place of the oldest one when full. Never allocates.
  // REQUIRES: capacity() > 0.
  void push(const TrackingEvent& event);

  // The event pushed last; nullopt when empty.
  std::optional<TrackingEvent> latest() const;

  // The stored event closest to `timestamp`; ties go to the lowest slot.
  std::optional<TrackingEvent> closest(uint32_t timestamp) const;

 private:
  struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
  };
  uint32_t capacity_;
  uint32_t head_ = 0;
  bool full_ = false;
  // The large block first: a capacity that cannot be had fails before the
  // small one is mapped (and, under the sanitizers, shadowed) for nothing.
  std::unique_ptr<TrackingEvent[], FreeDeleter> events_;
  std::unique_ptr<uint32_t[], FreeDeleter> stamps_;
};

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_TRACKING_HISTORY_TRACKING_RING_H_
