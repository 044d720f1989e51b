#include "vorc/boundary/handle_table.h"

#include <new>

#include "vorc/boundary/failure.h"

namespace vorc {
namespace {

constexpr uint64_t kCountMask = 0xFFFFFFFFu;

uint32_t generation_of(uint64_t word) { return static_cast<uint32_t>(word >> 32); }
uint32_t count_of(uint64_t word) { return static_cast<uint32_t>(word & kCountMask); }

}  // namespace

const char* kind_name(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::kClient: return "Client";
    case ObjectKind::kEventStream: return "EventStream";
    case ObjectKind::kDeviceListStream: return "DeviceListStream";
    case ObjectKind::kShotDelayStream: return "ShotDelayStream";
    case ObjectKind::kAccessoryMapStream: return "AccessoryMapStream";
    case ObjectKind::kTrackingHistory: return "TrackingHistory";
    case ObjectKind::kGeneralError: return "GeneralError";
    case ObjectKind::kFuture: return "future";
  }
  return "object";
}

HandleTable& HandleTable::instance() {
  // Never destroyed: handles may be used by threads that outlive static
  // destruction (a binding's finalizers at process exit).
  static HandleTable* table = new HandleTable();
  return *table;
}

HandleTable::Slot* HandleTable::slot_for(uint64_t handle) const {
  uint32_t low = static_cast<uint32_t>(handle & kCountMask);
  if (low == 0) return nullptr;
  uint32_t index = low - 1;
  uint32_t chunk = index >> kChunkBits;
  if (chunk >= kMaxChunks) return nullptr;
  Slot* base = chunks_[chunk].load(std::memory_order_acquire);
  if (base == nullptr) return nullptr;
  return &base[index & (kChunkSize - 1)];
}

uint64_t HandleTable::insert(ObjectKind kind, std::shared_ptr<void> object) {
  uint32_t index;
  {
    std::lock_guard<std::mutex> lock(free_mutex_);
    if (free_.empty()) {
      if (chunk_count_ == kMaxChunks)
        throw InternalFailure("too many live handles");
      // Chunks are never freed, so slot addresses stay valid forever.
      Slot* chunk = new Slot[kChunkSize];
      uint32_t first = chunk_count_ * kChunkSize;
      chunks_[chunk_count_].store(chunk, std::memory_order_release);
      ++chunk_count_;
      // Room for every slot, so that returning one never allocates.
      free_.reserve(size_t{chunk_count_} * kChunkSize);
      for (uint32_t i = kChunkSize; i > 0; --i) free_.push_back(first + i - 1);
    }
    index = free_.back();
    free_.pop_back();
  }
  Slot* slot = &chunks_[index >> kChunkBits].load(std::memory_order_acquire)
                    [index & (kChunkSize - 1)];
  slot->kind = kind;
  slot->object = std::move(object);
  uint64_t generation = generation_of(slot->word.load(std::memory_order_relaxed));
  slot->word.store((generation << 32) | 1, std::memory_order_release);
  return (generation << 32) | (uint64_t{index} + 1);
}

bool HandleTable::pin(Slot* slot, uint64_t handle) {
  uint32_t generation = static_cast<uint32_t>(handle >> 32);
  uint64_t word = slot->word.load(std::memory_order_acquire);
  for (;;) {
    if (generation_of(word) != generation || count_of(word) == 0 ||
        count_of(word) == kCountMask)
      return false;
    if (slot->word.compare_exchange_weak(word, word + 1,
                                         std::memory_order_acq_rel,
                                         std::memory_order_acquire))
      return true;
  }
}

void HandleTable::unpin(Slot* slot, uint32_t index,
                        std::shared_ptr<void>* last) {
  uint64_t before = slot->word.fetch_sub(1, std::memory_order_acq_rel);
  if (count_of(before) != 1) return;
  std::shared_ptr<void> object = std::move(slot->object);
  uint32_t next = generation_of(before) + 1;
  if (next == 0) next = 1;  // generations count from 1
  slot->word.store(uint64_t{next} << 32, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(free_mutex_);
    free_.push_back(index);  // reserved when the chunk was made
  }
  if (last != nullptr) *last = std::move(object);
  // Otherwise `object` is released here, outside the free-list lock.
}

HandleTable::Lookup HandleTable::acquire(uint64_t handle, ObjectKind kind,
                                         Slot*& slot, uint32_t& index) {
  slot = slot_for(handle);
  if (slot == nullptr || !pin(slot, handle)) return Lookup::kNotLive;
  index = static_cast<uint32_t>(handle & kCountMask) - 1;
  if (slot->kind != kind) {
    unpin(slot, index, nullptr);
    return Lookup::kWrongKind;
  }
  return Lookup::kOk;
}

bool HandleTable::retain(uint64_t handle) {
  Slot* slot = slot_for(handle);
  return slot != nullptr && pin(slot, handle);
}

HandleTable::Lookup HandleTable::take(uint64_t handle, ObjectKind kind,
                                      std::shared_ptr<void>& out) {
  Slot* slot;
  uint32_t index;
  Lookup found = acquire(handle, kind, slot, index);
  if (found != Lookup::kOk) return found;
  out = slot->object;
  unpin(slot, index, nullptr);  // the pin
  unpin(slot, index, nullptr);  // the caller's reference
  return Lookup::kOk;
}

HandleTable::Lookup HandleTable::peek(uint64_t handle, ObjectKind kind,
                                      std::shared_ptr<void>& out) {
  Slot* slot;
  uint32_t index;
  Lookup found = acquire(handle, kind, slot, index);
  if (found != Lookup::kOk) return found;
  out = slot->object;
  unpin(slot, index, nullptr);
  return Lookup::kOk;
}

HandleTable::Lookup HandleTable::release(uint64_t handle, ObjectKind kind,
                                         std::shared_ptr<void>& last) {
  Slot* slot;
  uint32_t index;
  Lookup found = acquire(handle, kind, slot, index);
  if (found != Lookup::kOk) return found;
  unpin(slot, index, nullptr);  // the pin; the caller's reference remains
  unpin(slot, index, &last);
  return Lookup::kOk;
}

}  // namespace vorc
