#include "vorlin_hub_client/src/tracking_history/tracking_ring.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

namespace vorlin_hub_client {
namespace {

// Slots hold events as raw bytes until written: the event type must be
// copyable bytewise.
static_assert(std::is_trivially_copyable_v<TrackingEvent>);

template <typename T>
T* allocate_slots(uint32_t count) {
  if (count == 0) return nullptr;
  if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
  void* block = std::malloc(size_t{count} * sizeof(T));
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<T*>(block);
}

inline uint32_t distance(uint32_t a, uint32_t b) {
  return a > b ? a - b : b - a;
}

}  // namespace

std::optional<size_t> closest_index(const uint32_t* stamps, size_t count,
                                    uint32_t target) {
  if (count == 0) return std::nullopt;
  // Blocks are reduced to their smallest distance (a loop the compiler
  // vectorises); only a block that improves on the best is scanned again
  // for the position of its first minimum.
  constexpr size_t kBlock = 512;
  size_t best_index = 0;
  uint32_t best = 0;
  for (size_t base = 0; base < count; base += kBlock) {
    size_t end = std::min(count, base + kBlock);
    uint32_t block_min = UINT32_MAX;
    for (size_t i = base; i < end; ++i)
      block_min = std::min(block_min, distance(stamps[i], target));
    if (base != 0 && block_min >= best) continue;
    size_t i = base;
    while (distance(stamps[i], target) != block_min) ++i;
    best_index = i;
    best = block_min;
    if (best == 0) break;
  }
  return best_index;
}

TrackingRing::TrackingRing(uint32_t capacity)
    : capacity_(capacity),
      stamps_(allocate_slots<uint32_t>(capacity)),
      events_(allocate_slots<TrackingEvent>(capacity)) {}

void TrackingRing::push(const TrackingEvent& event) {
  std::memcpy(&events_[head_], &event, sizeof event);
  stamps_[head_] = event.timestamp;
  if (++head_ == capacity_) {
    head_ = 0;
    full_ = true;
  }
}

std::optional<TrackingEvent> TrackingRing::latest() const {
  if (size() == 0) return std::nullopt;
  uint32_t last = head_ == 0 ? capacity_ - 1 : head_ - 1;
  return events_[last];
}

std::optional<TrackingEvent> TrackingRing::closest(uint32_t timestamp) const {
  auto index = closest_index(stamps_.get(), size(), timestamp);
  if (!index) return std::nullopt;
  return events_[*index];
}

}  // namespace vorlin_hub_client
