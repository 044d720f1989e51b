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
//  2. kind, object and raw are written only while count == 0 and the slot
//     is owned by the inserting thread; they are read only while pinned.
//  3. Whoever drops count to 0 takes the object out, bumps the generation
//     and returns the slot to the free list.
//  4. The free list is a lock-free stack of slot indices whose head carries
//     a tag against ABA; chunks are never freed, so a slot's next_free may
//     always be read. Each thread keeps a few freed slots of its own for
//     its next inserts.
//  5. Each live slot records the fork generation (fork_generation.h) it was
//     made in. In a child of fork() every handle made before the fork is
//     refused (Lookup::kInherited) and never given up: the object is leaked
//     in the child, since destroying it would touch the parent's runtime,
//     sockets and locks. The check is one relaxed load per lookup.
//     It covers every kind, TrackingHistory and GeneralError too although
//     they need no runtime: a parent's thread may have held their locks at
//     the fork, and "a child makes its own objects" is one rule without
//     exceptions to remember.
//
// Thread-safety: every member is safe to call from any thread. The table
// is never destroyed.
#ifndef VORC_BOUNDARY_HANDLE_TABLE_H_
#define VORC_BOUNDARY_HANDLE_TABLE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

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
  static HandleTable& instance() { return table_; }

  // A new handle with one reference.
  uint64_t insert(ObjectKind kind, std::shared_ptr<void> object);

  // kInherited: live, but made before the fork() that made this process.
  enum class Lookup { kOk, kNotLive, kWrongKind, kInherited };

  // Adds a reference. kNotLive also for a future (futures have exactly one
  // reference); with kInherited, `kind` (if given) gets the object's kind.
  Lookup retain(uint64_t handle, ObjectKind* kind = nullptr);

  // Takes over one reference: copies the object into `out` and gives the
  // reference up. If that was the last one, the slot's own copy is
  // released here (`out` still holds the object).
  Lookup take(uint64_t handle, ObjectKind kind, std::shared_ptr<void>& out);

  // Copies the object without changing the count.
  Lookup peek(uint64_t handle, ObjectKind kind, std::shared_ptr<void>& out);

  // Gives up one reference. If it was the last, the object is moved into
  // `last` (so the caller destroys it, outside the table). An inherited
  // handle is refused and keeps its references.
  Lookup release(uint64_t handle, ObjectKind kind, std::shared_ptr<void>& last);

  // Access to a live object without copying its shared_ptr: the slot stays
  // pinned (cannot be recycled) while the Pin lives.
  class Pin {
   public:
    Pin() = default;
    Pin(Pin&& o) noexcept
        : table_(std::exchange(o.table_, nullptr)), slot_(o.slot_),
          index_(o.index_) {}
    Pin(const Pin&) = delete;
    ~Pin();
    explicit operator bool() const { return table_ != nullptr; }
    void* get() const;
    // Gives up the caller's reference as well (the pin keeps the object
    // until the Pin goes).
    void release_reference();

   private:
    friend class HandleTable;
    HandleTable* table_ = nullptr;
    void* slot_ = nullptr;
    uint32_t index_ = 0;
  };
  Pin pin(uint64_t handle, ObjectKind kind);

  // Handles with one owner whose calls on it never overlap a retire
  // (future handles: the caller frees a call only after its other calls
  // on it have returned). Lookup is a single load: no pin. Null if not
  // live, of another kind or inherited; then `found` (if given) says which.
  void* find_sole(uint64_t handle, ObjectKind kind,
                  Lookup* found = nullptr) const;
  // Gives up the one reference and recycles the slot; the object is
  // returned for the caller to destroy. Null if not live or inherited.
  std::shared_ptr<void> retire_sole(uint64_t handle, ObjectKind kind);

 private:
  struct Slot {
    std::atomic<uint64_t> word{uint64_t{1} << 32};
    std::atomic<uint32_t> next_free{0};  // index + 1 of the next free slot
    ObjectKind kind{};
    // The fork generation at insert, truncated: only a chain of 65536
    // nested forks could mistake an inherited handle for a child's own.
    uint16_t fork_generation = 0;
    void* raw = nullptr;  // object.get()
    std::shared_ptr<void> object;
  };
  static constexpr uint32_t kChunkBits = 10;
  static constexpr uint32_t kChunkSize = 1u << kChunkBits;
  static constexpr uint32_t kMaxChunks = 1u << 14;

  constexpr HandleTable() = default;
  // Constant-initialised and trivially destructible: usable from any
  // thread at any time, also during static destruction.
  static HandleTable table_;
  Slot* slot_for(uint64_t handle) const;
  bool pin(Slot* slot, uint64_t handle);
  // REQUIRES: pinned. If the slot was made before this process's fork(),
  // drops the pin (and nothing else) and returns true.
  bool unpin_if_inherited(Slot* slot);
  // Drops one reference; true if it was the last.
  void unpin(Slot* slot, uint32_t index, std::shared_ptr<void>* last);
  Lookup acquire(uint64_t handle, ObjectKind kind, Slot*& slot,
                 uint32_t& index);

  Slot* slot_at(uint32_t index) const;
  uint32_t pop_free();  // index + 1, or 0 when empty
  void push_free(uint32_t first, uint32_t last);  // a linked run of slots
  // Recycles a slot whose count reached 0, through this thread's cache.
  void recycle(uint32_t index);
  friend struct LocalFreeSlots;

  std::atomic<Slot*> chunks_[kMaxChunks] = {};
  std::atomic<uint64_t> free_head_{0};  // (tag << 32) | (index + 1)
  // Guards chunk creation: 0 when free, else 1 + the holder's fork
  // generation. Not a std::mutex: the table must stay constant-initialised,
  // and std::mutex has no constexpr constructor on every platform (mingw-w64's
  // winpthread). A child of fork() takes over a lock its parent's thread
  // held at the fork (that thread does not exist here); whatever it left
  // half done only leaks slots.
  std::atomic<uint32_t> chunk_lock_{0};
  uint32_t chunk_count_ = 0;
};

}  // namespace vorc

#endif  // VORC_BOUNDARY_HANDLE_TABLE_H_
