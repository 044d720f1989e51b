#include "vorc/boundary/handle_table.h"

#include <new>
#include <thread>
#include <type_traits>

#include "vorc/boundary/failure.h"
#include "vorlin_hub_client/src/runtime/fork_generation.h"

namespace vorc {
namespace {

constexpr uint64_t kLow32 = 0xFFFFFFFFu;

// Holds the chunk lock word for one scope; waiters sleep on it (yield, on
// Windows). A word left by an earlier fork generation counts as free.
class ChunkLock {
 public:
  explicit ChunkLock(std::atomic<uint32_t>& word) : word_(word) {
    const uint32_t mine = vorlin_hub_client::fork_generation() + 1;
    uint32_t seen = word_.load(std::memory_order_relaxed);
    for (;;) {
      if (seen == mine) {
#if defined(_WIN32)
        // mingw-w64's libstdc++ waits on an atomic with a condition
        // variable whose notify can fall between the waiter's check and
        // its wait, and then the waiter sleeps for good. The lock is held
        // only while a chunk is added: yield instead.
        std::this_thread::yield();
#else
        word_.wait(seen, std::memory_order_relaxed);
#endif
        seen = word_.load(std::memory_order_relaxed);
      } else if (word_.compare_exchange_weak(seen, mine,
                                             std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
        return;
      }
    }
  }
  ~ChunkLock() {
    word_.store(0, std::memory_order_release);
    word_.notify_all();
  }
  ChunkLock(const ChunkLock&) = delete;
  ChunkLock& operator=(const ChunkLock&) = delete;

 private:
  std::atomic<uint32_t>& word_;
};

uint16_t current_fork_generation() {
  return static_cast<uint16_t>(vorlin_hub_client::fork_generation());
}

uint32_t generation_of(uint64_t word) { return static_cast<uint32_t>(word >> 32); }
uint32_t count_of(uint64_t word) { return static_cast<uint32_t>(word & kLow32); }

}  // namespace

// Slots freed on this thread, reused by its next inserts without touching
// the shared free list. Returned to it when the thread ends.
//
// Not on Windows: there the destructors of a DLL's thread_local objects
// run from mingw-w64's thread-exit machinery, and a process whose other
// threads had used one hung in its exit (seen under wine). Windows builds
// use the shared free list alone.
#if !defined(_WIN32)
#define VORC_LOCAL_FREE_SLOTS 1
struct LocalFreeSlots {
  static constexpr int kCapacity = 32;
  uint32_t index[kCapacity];
  int count = 0;
  ~LocalFreeSlots() {
    HandleTable& table = HandleTable::instance();
    while (count > 0) {
      uint32_t i = index[--count];
      table.push_free(i, i);
    }
  }
};

namespace {
// initial-exec: a direct access instead of a call per use. The few bytes
// fit the static TLS space that the loader keeps for libraries.
__attribute__((tls_model("initial-exec"))) thread_local LocalFreeSlots
    local_free;
}  // namespace
#endif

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

constinit HandleTable HandleTable::table_;
static_assert(std::is_trivially_destructible_v<HandleTable>);

HandleTable::Slot* HandleTable::slot_at(uint32_t index) const {
  uint32_t chunk = index >> kChunkBits;
  if (chunk >= kMaxChunks) return nullptr;
  Slot* base = chunks_[chunk].load(std::memory_order_acquire);
  if (base == nullptr) return nullptr;
  return &base[index & (kChunkSize - 1)];
}

HandleTable::Slot* HandleTable::slot_for(uint64_t handle) const {
  uint32_t low = static_cast<uint32_t>(handle & kLow32);
  if (low == 0) return nullptr;
  return slot_at(low - 1);
}

uint32_t HandleTable::pop_free() {
  uint64_t head = free_head_.load(std::memory_order_acquire);
  for (;;) {
    uint32_t top = count_of(head);
    if (top == 0) return 0;
    uint32_t next = slot_at(top - 1)->next_free.load(std::memory_order_relaxed);
    uint64_t tagged = (uint64_t{generation_of(head) + 1u} << 32) | next;
    if (free_head_.compare_exchange_weak(head, tagged, std::memory_order_acq_rel,
                                         std::memory_order_acquire))
      return top;
  }
}

void HandleTable::push_free(uint32_t first, uint32_t last) {
  uint64_t head = free_head_.load(std::memory_order_acquire);
  for (;;) {
    slot_at(last)->next_free.store(count_of(head), std::memory_order_relaxed);
    uint64_t tagged = (uint64_t{generation_of(head) + 1u} << 32) | (first + 1);
    if (free_head_.compare_exchange_weak(head, tagged, std::memory_order_acq_rel,
                                         std::memory_order_acquire))
      return;
  }
}

void HandleTable::recycle(uint32_t index) {
#if defined(VORC_LOCAL_FREE_SLOTS)
  if (local_free.count < LocalFreeSlots::kCapacity) {
    local_free.index[local_free.count++] = index;
    return;
  }
#endif
  push_free(index, index);
}

uint64_t HandleTable::insert(ObjectKind kind, std::shared_ptr<void> object) {
  uint32_t top = 0;
#if defined(VORC_LOCAL_FREE_SLOTS)
  if (local_free.count > 0) top = local_free.index[--local_free.count] + 1;
#endif
  if (top == 0) top = pop_free();
  while (top == 0) {
    {
      ChunkLock lock(chunk_lock_);
      if (chunk_count_ == kMaxChunks)
        throw InternalFailure("too many live handles");
      // Chunks are never freed, so slot addresses stay valid forever.
      Slot* chunk = new Slot[kChunkSize];
      uint32_t first = chunk_count_ * kChunkSize;
      for (uint32_t i = 0; i + 1 < kChunkSize; ++i)
        chunk[i].next_free.store(first + i + 2, std::memory_order_relaxed);
      chunks_[chunk_count_].store(chunk, std::memory_order_release);
      ++chunk_count_;
      push_free(first, first + kChunkSize - 1);
    }
    top = pop_free();
  }
  uint32_t index = top - 1;
  Slot* slot = slot_at(index);
  slot->kind = kind;
  slot->fork_generation = current_fork_generation();
  slot->raw = object.get();
  slot->object = std::move(object);
  uint64_t generation = generation_of(slot->word.load(std::memory_order_relaxed));
  slot->word.store((generation << 32) | 1, std::memory_order_release);
  return (generation << 32) | top;
}

bool HandleTable::unpin_if_inherited(Slot* slot) {
  if (slot->fork_generation == current_fork_generation()) return false;
  // Only the pin goes: nothing in this process gives up an inherited
  // reference, so the count never reaches 0 here and the slot is never
  // recycled.
  slot->word.fetch_sub(1, std::memory_order_acq_rel);
  return true;
}

bool HandleTable::pin(Slot* slot, uint64_t handle) {
  uint32_t generation = static_cast<uint32_t>(handle >> 32);
  uint64_t word = slot->word.load(std::memory_order_acquire);
  for (;;) {
    if (generation_of(word) != generation || count_of(word) == 0 ||
        count_of(word) == kLow32)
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
  slot->raw = nullptr;
  uint32_t next = generation_of(before) + 1;
  if (next == 0) next = 1;  // generations count from 1
  slot->word.store(uint64_t{next} << 32, std::memory_order_release);
  recycle(index);
  if (last != nullptr) *last = std::move(object);
  // Otherwise `object` is released here, outside any lock.
}

HandleTable::Lookup HandleTable::acquire(uint64_t handle, ObjectKind kind,
                                         Slot*& slot, uint32_t& index) {
  slot = slot_for(handle);
  if (slot == nullptr || !pin(slot, handle)) return Lookup::kNotLive;
  index = static_cast<uint32_t>(handle & kLow32) - 1;
  if (unpin_if_inherited(slot)) return Lookup::kInherited;
  if (slot->kind != kind) {
    unpin(slot, index, nullptr);
    return Lookup::kWrongKind;
  }
  return Lookup::kOk;
}

HandleTable::Lookup HandleTable::retain(uint64_t handle, ObjectKind* kind) {
  Slot* slot = slot_for(handle);
  if (slot == nullptr || !pin(slot, handle)) return Lookup::kNotLive;
  if (kind != nullptr) *kind = slot->kind;
  if (unpin_if_inherited(slot)) return Lookup::kInherited;
  if (slot->kind == ObjectKind::kFuture) {
    unpin(slot, static_cast<uint32_t>(handle & kLow32) - 1, nullptr);
    return Lookup::kNotLive;
  }
  return Lookup::kOk;  // the pin is the new reference
}

void* HandleTable::find_sole(uint64_t handle, ObjectKind kind,
                             Lookup* found) const {
  Lookup why = Lookup::kNotLive;
  Slot* slot = slot_for(handle);
  if (slot != nullptr) {
    uint64_t word = slot->word.load(std::memory_order_acquire);
    if (generation_of(word) == static_cast<uint32_t>(handle >> 32) &&
        count_of(word) != 0) {
      if (slot->fork_generation != current_fork_generation())
        why = Lookup::kInherited;
      else if (slot->kind != kind)
        why = Lookup::kWrongKind;
      else
        return slot->raw;
    }
  }
  if (found != nullptr) *found = why;
  return nullptr;
}

std::shared_ptr<void> HandleTable::retire_sole(uint64_t handle,
                                               ObjectKind kind) {
  if (find_sole(handle, kind) == nullptr) return nullptr;
  Slot* slot = slot_for(handle);
  uint32_t index = static_cast<uint32_t>(handle & kLow32) - 1;
  std::shared_ptr<void> last;
  unpin(slot, index, &last);
  return last;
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

HandleTable::Pin HandleTable::pin(uint64_t handle, ObjectKind kind) {
  Pin p;
  Slot* slot;
  if (acquire(handle, kind, slot, p.index_) != Lookup::kOk) return p;
  p.table_ = this;
  p.slot_ = slot;
  return p;
}

void* HandleTable::Pin::get() const {
  return table_ ? static_cast<Slot*>(slot_)->raw : nullptr;
}

void HandleTable::Pin::release_reference() {
  table_->unpin(static_cast<Slot*>(slot_), index_, nullptr);
}

HandleTable::Pin::~Pin() {
  if (table_ != nullptr) table_->unpin(static_cast<Slot*>(slot_), index_, nullptr);
}

}  // namespace vorc
