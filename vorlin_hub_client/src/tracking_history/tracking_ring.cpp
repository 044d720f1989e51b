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

constexpr size_t kBlock = 512;

// The smallest distance in one whole block. The fixed trip count matters:
// g++ vectorises this loop at -O2, but not one bounded by a runtime count
// (its -O2 cost model refuses loops that need a scalar epilogue).
inline uint32_t block_min_distance(const uint32_t* block, uint32_t target) {
  uint32_t least = UINT32_MAX;
  for (size_t i = 0; i < kBlock; ++i)
    least = std::min(least, distance(block[i], target));
  return least;
}

// The same for the last, partial block.
inline uint32_t tail_min_distance(const uint32_t* block, size_t count,
                                  uint32_t target) {
  uint32_t least = UINT32_MAX;
  for (size_t i = 0; i < count; ++i)
    least = std::min(least, distance(block[i], target));
  return least;
}

}  // namespace

std::optional<size_t> closest_index(const uint32_t* stamps, size_t count,
                                    uint32_t target) {
  if (count == 0) return std::nullopt;
  // Each block is reduced to its smallest distance. The answer lies in the
  // first block whose minimum is the overall minimum (a later block wins
  // only when strictly closer), so that one block alone is scanned again,
  // at the end, for the position of its first minimum.
  size_t best_base = 0;
  uint32_t best = 0;
  for (size_t base = 0; base < count; base += kBlock) {
    size_t left = count - base;
    uint32_t block_min = left >= kBlock
                             ? block_min_distance(stamps + base, target)
                             : tail_min_distance(stamps + base, left, target);
    if (base != 0 && block_min >= best) continue;
    best_base = base;
    best = block_min;
    if (best == 0) break;  // nothing later can be strictly closer
  }
  size_t i = best_base;
  while (distance(stamps[i], target) != best) ++i;
  return i;
}

TrackingRing::TrackingRing(uint32_t capacity)
    : capacity_(capacity),
      events_(allocate_slots<TrackingEvent>(capacity)),
      stamps_(allocate_slots<uint32_t>(capacity)) {}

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
