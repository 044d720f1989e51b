// The state of one asynchronous call, behind a FutureHandle.
//
// Two locks per call, never taken in the other order:
//  - the slot lock guards the continuation slot (Empty, Woken, Stored,
//    Cancelled);
//  - the operation lock guards the operation and the result slot.
// The only path holding both is a wake the operation signals during its
// own step (slot lock inside operation lock); it never finds a stored
// continuation, because the caller polls once per continuation.
//
// A wake takes the stored continuation under the slot lock and calls it
// after releasing it, counted in `waking_`, once no other thread's wake is
// still inside the previous one (continuations of a call never overlap).
// Cancel and free call a stored continuation under the slot lock, then
// wait until no wake of another thread is still calling one, so that none
// runs or is called after they return (not even one that breaks the rules
// and frees its own call deadlocks). Poll calls it with no lock held when
// it reports Ready. Wakes that a step causes are deferred until its
// operation lock is released, and a finished or dropped operation is
// destroyed after that too: no other call's continuation and no frame
// destructor runs under this call's operation lock.
//
// A continuation may end its thread (pthread_exit unwinds the stack) or
// throw: poll, wake, cancel, complete and release then let that pass, with
// the locks released and the wake's count restored, so that the call can
// still be cancelled and freed from another thread.
//
// Thread-safety: every member may be called from any thread, within the
// caller's contract (poll once per continuation; free last, once).
#ifndef VORC_BOUNDARY_FUTURE_H_
#define VORC_BOUNDARY_FUTURE_H_

#include <cstdint>
#include <exception>
#include <memory>
#include <atomic>
#include <mutex>
#include <string>

#include "include/vorc/vorc.h"
#include "vorc/boundary/byte_buffer.h"
#include "vorc/boundary/handle_table.h"
#include "vorlin_hub_client/src/async/spin_lock.h"
#include "vorlin_hub_client/src/async/task.h"
#include "vorlin_hub_client/src/async/waker.h"

namespace vorc {

// The result family of a call: what its complete function returns.
enum class Family : uint8_t {
  kU8, kI8, kU16, kI16, kU32, kI32, kU64, kI64, kF32, kF64, kBuffer, kVoid,
};
const char* family_name(Family family);

// A finished call's outcome, until complete collects it. Layer: the
// exported future; complete turns it into the CallStatus code and the
// family's result.
struct Outcome {
  enum class Kind : uint8_t { kNone, kValue, kFailed };
  Kind kind = Kind::kNone;
  int8_t code = 0;                  // kFailed: 1 or 2
  uint64_t bits = 0;                // a number (floats by their bits)
  ByteBuffer buffer = kNullBuffer;  // buffer value, or the error payload
  // An object handle the outcome owns (a stream handle result, or the
  // GeneralError in a code-1 payload), released if never collected.
  uint64_t owned_handle = 0;
  ObjectKind owned_kind = ObjectKind::kClient;

  void fail_unexpected(const char* text) noexcept;
  // Releases what an uncollected outcome owns and empties it.
  void release() noexcept;
};

// Fills `out` from the exception being handled: code 1 for a
// DeclaredError, code 2 with the text for anything else.
void fill_from_current_exception(Outcome& out) noexcept;

// Thrown by an operation that fails with its method's declared error.
class DeclaredError : public std::exception {
 public:
  // Sets out.kind = kFailed, out.code = 1 and the payload.
  virtual void fill(Outcome& out) const = 0;
  const char* what() const noexcept override { return "declared error"; }
};

// The state of one call. Concrete calls (async_call.h) add the operation
// itself, so that state and operation are one allocation.
class FutureState : public vorlin_hub_client::WakeTarget {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kFuture;

  explicit FutureState(Family family) : family_(family) {}
  ~FutureState() override;

  Family family() const { return family_; }

  void poll(FutureContinuation continuation, uint64_t callback_data);
  void wake() override;
  void cancel();
  // Takes the outcome (leaving it empty) and drops the operation.
  Outcome complete();
  // Cancel, drop the operation, release an uncollected outcome.
  void release();

 protected:
  // Runs one step of the operation; true when finished, with `out`
  // filled. Never throws. REQUIRES: operation lock held.
  virtual bool step_operation(vorlin_hub_client::StepWaker& waker,
                              Outcome& out) noexcept = 0;
  // Destroys the operation. Called once, with no lock held, after the
  // operation was marked dropped under the operation lock, and under a
  // WakeDeferral: wakes from the frame's destructors are made after it.
  virtual void destroy_operation() noexcept = 0;

 private:
  enum Slot : uint8_t { kEmpty, kWoken, kStored, kCancelled };
  class Waking;
  class CallingContinuation;

  // Steps the operation if it is running. True when the call is ready
  // (finished now or before, or has nothing to run).
  bool step_is_ready();
  // Stores the continuation of a pending poll, by the slot's state.
  void store(FutureContinuation continuation, uint64_t callback_data);
  // Waits until no other thread's wake is still calling a continuation;
  // with `until_cancelled`, only as long as the call is not cancelled.
  void wait_for_wakes(bool until_cancelled) noexcept;
  // Marks the operation dropped; true if it was present.
  // REQUIRES: operation lock held.
  bool drop_operation_locked();
  // destroy_operation() for complete and release, wakes deferred.
  void destroy_dropped_operation();

  friend uint64_t new_future(std::shared_ptr<FutureState> state) noexcept;

  const Family family_;
  // The call's own handle: wakers take their reference to the state from
  // its slot (no self-reference in the state, so that a call that never
  // waits is released without touching a weak count).
  uint64_t handle_ = 0;

  // Reentrant: a continuation called under it may start another call's
  // step that wakes this call (the nested wake only marks the slot).
  vorlin_hub_client::ReentrantSpinLock slot_mutex_;
  // Written under slot_mutex_; read without it only to see Cancelled.
  std::atomic<uint8_t> slot_{kEmpty};
  // Wakes calling a continuation taken from the slot; raised under
  // slot_mutex_.
  std::atomic<uint32_t> waking_{0};
  FutureContinuation continuation_ = nullptr;
  uint64_t callback_data_ = 0;

  vorlin_hub_client::SpinLock operation_mutex_;
  bool operation_present_ = true;
  Outcome outcome_;
  // Set once complete has taken the outcome and dropped the operation:
  // free then has nothing left to release.
  std::atomic<bool> collected_{false};
};

// Puts a new call into the handle table; 0 only if that cannot be
// allocated (then poll reports Ready and complete code 2).
uint64_t new_future(std::shared_ptr<FutureState> state) noexcept;

// A call that finishes at its first step with code 2 and `text`, without
// starting the runtime (an argument that did not decode).
uint64_t new_failed_future(Family family, std::string text) noexcept;

}  // namespace vorc

#endif  // VORC_BOUNDARY_FUTURE_H_
