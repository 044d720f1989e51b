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
// Continuations are called with the slot lock held for wake, cancel and
// free, so that none is called after free returns; with no lock held when
// poll reports Ready. A finished or dropped operation is destroyed after
// the operation lock is released.
//
// Thread-safety: every member may be called from any thread, within the
// caller's contract (poll once per continuation; free last, once).
#ifndef VORC_BOUNDARY_FUTURE_H_
#define VORC_BOUNDARY_FUTURE_H_

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "include/vorc/vorc.h"
#include "vorc/boundary/byte_buffer.h"
#include "vorc/boundary/handle_table.h"
#include "vorlin_hub_client/src/async/waker.h"

namespace vorc {

// The result family of a call: what its complete function returns.
enum class Family : uint8_t {
  kU8, kI8, kU16, kI16, kU32, kI32, kU64, kI64, kF32, kF64, kBuffer, kVoid,
};
const char* family_name(Family family);

// A finished call's outcome, until complete collects it.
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

// The method's pending work, type-erased.
class CallOperation {
 public:
  virtual ~CallOperation() = default;
  // Runs one step; true when finished, with `out` filled. Never throws.
  virtual bool step(const vorlin_hub_client::Waker& waker,
                    Outcome& out) noexcept = 0;
};

class FutureState final : public vorlin_hub_client::WakeTarget,
                          public std::enable_shared_from_this<FutureState> {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kFuture;

  FutureState(Family family, std::unique_ptr<CallOperation> operation)
      : family_(family), operation_(std::move(operation)) {}
  ~FutureState() override;

  Family family() const { return family_; }

  void poll(FutureContinuation continuation, uint64_t callback_data);
  void wake() noexcept override;
  void cancel() noexcept;
  // Takes the outcome (leaving it empty) and drops the operation.
  Outcome complete() noexcept;
  // Cancel, drop the operation, release an uncollected outcome.
  void release() noexcept;

 private:
  enum class Slot : uint8_t { kEmpty, kWoken, kStored, kCancelled };

  bool cancelled();
  // Steps the operation if it is running. True when the call is ready
  // (finished now or before, or has nothing to run).
  bool step_is_ready();
  // Stores the continuation of a pending poll, by the slot's state.
  void store(FutureContinuation continuation, uint64_t callback_data);

  const Family family_;

  std::mutex slot_mutex_;
  Slot slot_ = Slot::kEmpty;
  FutureContinuation continuation_ = nullptr;
  uint64_t callback_data_ = 0;

  std::mutex operation_mutex_;
  std::unique_ptr<CallOperation> operation_;
  Outcome outcome_;
};

// A new future around `operation`; 0 only if even that cannot be
// allocated (then poll reports Ready and complete code 2).
uint64_t new_future(Family family,
                    std::unique_ptr<CallOperation> operation) noexcept;

// An operation that finishes at its first step with code 2 and `text`,
// without starting the runtime (an argument that did not decode).
std::unique_ptr<CallOperation> failed_operation(std::string text);

}  // namespace vorc

#endif  // VORC_BOUNDARY_FUTURE_H_
