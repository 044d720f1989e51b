// The process-wide table of object handles.
//
// A handle is (generation << 32) | (slot index + 1): never 0. Each live slot
// holds one object (a shared_ptr), its kind and the count of references the
// caller holds. Internal holders (pending calls) keep their own shared_ptr,
// so an object outlives its handle while they run.
//
// A stale, freed, forged or wrong-kind handle is detected, never
// dereferenced: every access first pins the slot with a compare-and-swap
// that checks the generation and a non-zero count, so a slot cannot be
// recycled under a reader.
//
// Invariants:
//  1. slot.word = (generation << 32) | count. count == 0 means free.
//  2. kind and object are written only while count == 0 and the slot is
//     owned by the inserting thread; they are read only while pinned.
//  3. Whoever drops count to 0 takes the object out, bumps the generation
//     and returns the slot to the free list.
//
// Thread-safety: every member is safe to call from any thread. The table
// is never destroyed.
#ifndef VORC_BOUNDARY_HANDLE_TABLE_H_
#define VORC_BOUNDARY_HANDLE_TABLE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vorc {

enum class ObjectKind : uint8_t {
  kClient = 1,
  kEventStream,
  kDeviceListStream,
  kShotDelayStream,
  kAccessoryMapStream,
  kTrackingHistory,
  kGeneralError,
  kFuture,
};

// The name of a kind, as callers know the object ("TrackingHistory").
const char* kind_name(ObjectKind kind);

class HandleTable {
 public:
  static HandleTable& instance();

  // A new handle with one reference.
  uint64_t insert(ObjectKind kind, std::shared_ptr<void> object);

  // Adds a reference. False if the handle is not live.
  bool retain(uint64_t handle);

  enum class Lookup { kOk, kNotLive, kWrongKind };

  // Takes over one reference: copies the object into `out` and gives the
  // reference up. If that was the last one, the slot's own copy is
  // released here (`out` still holds the object).
  Lookup take(uint64_t handle, ObjectKind kind, std::shared_ptr<void>& out);

  // Copies the object without changing the count.
  Lookup peek(uint64_t handle, ObjectKind kind, std::shared_ptr<void>& out);

  // Gives up one reference. If it was the last, the object is moved into
  // `last` (so the caller destroys it, outside the table).
  Lookup release(uint64_t handle, ObjectKind kind, std::shared_ptr<void>& last);

 private:
  struct Slot {
    std::atomic<uint64_t> word{uint64_t{1} << 32};
    ObjectKind kind{};
    std::shared_ptr<void> object;
  };
  static constexpr uint32_t kChunkBits = 10;
  static constexpr uint32_t kChunkSize = 1u << kChunkBits;
  static constexpr uint32_t kMaxChunks = 1u << 14;

  HandleTable() = default;
  Slot* slot_for(uint64_t handle) const;
  bool pin(Slot* slot, uint64_t handle);
  // Drops one reference; true if it was the last.
  void unpin(Slot* slot, uint32_t index, std::shared_ptr<void>* last);
  Lookup acquire(uint64_t handle, ObjectKind kind, Slot*& slot,
                 uint32_t& index);

  std::atomic<Slot*> chunks_[kMaxChunks] = {};
  std::mutex free_mutex_;               // guards free_ and chunk creation
  std::vector<uint32_t> free_;          // free slot indices
  uint32_t chunk_count_ = 0;
};

}  // namespace vorc

#endif  // VORC_BOUNDARY_HANDLE_TABLE_H_
