#include "vorc/boundary/future.h"

#include <cstring>
#include <string>
#include <thread>

#include "vorc/boundary/call_status.h"

namespace vorc {

using vorlin_hub_client::Waker;

const char* family_name(Family family) {
  switch (family) {
    case Family::kU8: return "u8";
    case Family::kI8: return "i8";
    case Family::kU16: return "u16";
    case Family::kI16: return "i16";
    case Family::kU32: return "u32";
    case Family::kI32: return "i32";
    case Family::kU64: return "u64";
    case Family::kI64: return "i64";
    case Family::kF32: return "f32";
    case Family::kF64: return "f64";
    case Family::kBuffer: return "buffer";
    case Family::kVoid: return "void";
  }
  return "unknown";
}

void Outcome::fail_unexpected(const char* text) noexcept {
  release();
  kind = Kind::kFailed;
  code = kUnexpectedError;
  // The same bytes the failure guard would store.
  CallStatus status{0, kNullBuffer};
  set_unexpected(&status, text);
  buffer = status.error_buffer;
}

void Outcome::release() noexcept {
  release_checked(buffer);
  buffer = kNullBuffer;
  if (owned_handle != 0) {
    std::shared_ptr<void> last;
    HandleTable::instance().release(owned_handle, owned_kind, last);
    owned_handle = 0;
  }
  kind = Kind::kNone;
}

void fill_from_current_exception(Outcome& out) noexcept {
  try {
    throw;
  } catch (const DeclaredError& e) {
    out.release();
    try {
      e.fill(out);
    } catch (const std::exception& inner) {
      out.fail_unexpected(inner.what());
    } catch (...) {
      out.fail_unexpected("");
    }
  } catch (const std::exception& e) {
    out.fail_unexpected(e.what());
  } catch (...) {
    out.fail_unexpected("");
  }
}

FutureState::~FutureState() { outcome_.release(); }

// The waker handed to the operation, made only if it waits.
class FutureState::Waking final : public vorlin_hub_client::StepWaker {
 public:
  explicit Waking(FutureState* state) : state_(state) {}

 private:
  Waker make() override {
    // The handle is live: the caller does not free a call during a poll.
    std::shared_ptr<void> self;
    HandleTable::instance().peek(state_->handle_, FutureState::kKind, self);
    if (self == nullptr) return Waker();
    return Waker(std::shared_ptr<WakeTarget>(
        std::static_pointer_cast<FutureState>(std::move(self))));
  }
  FutureState* state_;
};

void FutureState::poll(FutureContinuation continuation, uint64_t callback_data) {
  if (slot_.load(std::memory_order_acquire) == kCancelled || step_is_ready()) {
    continuation(callback_data, VORC_FUTURE_READY);
    return;
  }
  store(continuation, callback_data);
}

bool FutureState::drop_operation_locked() {
  return std::exchange(operation_present_, false);
}

bool FutureState::step_is_ready() {
  // Fired last: after unlocking, and after a finished frame is destroyed.
  vorlin_hub_client::WakeDeferral deferred_wakes;
  bool finished;
  {
    std::lock_guard<vorlin_hub_client::SpinLock> lock(operation_mutex_);
    if (outcome_.kind != Outcome::Kind::kNone || !operation_present_)
      return true;
    Waking waker(this);
    finished = step_operation(waker, outcome_);
    if (finished) drop_operation_locked();
  }
  if (finished) destroy_operation();  // the frame goes outside the lock
  return finished;
}

void FutureState::destroy_dropped_operation() {
  // A frame's destructors may wake other calls (a lock handed on): those
  // continuations run after it is gone, outside the noexcept destructors.
  vorlin_hub_client::WakeDeferral deferred_wakes;
  destroy_operation();
}

void FutureState::store(FutureContinuation continuation, uint64_t callback_data) {
  std::lock_guard<vorlin_hub_client::ReentrantSpinLock> lock(slot_mutex_);
  switch (slot_.load(std::memory_order_relaxed)) {
    case kEmpty:
      continuation_ = continuation;
      callback_data_ = callback_data;
      slot_.store(kStored, std::memory_order_release);
      return;
    case kWoken:
      slot_.store(kEmpty, std::memory_order_release);
      continuation(callback_data, VORC_FUTURE_WAKE);
      return;
    case kCancelled:
      continuation(callback_data, VORC_FUTURE_READY);
      return;
    case kStored: {
      // A poll while one waits: the earlier continuation gets Ready.
      FutureContinuation earlier = continuation_;
      uint64_t earlier_data = callback_data_;
      continuation_ = continuation;
      callback_data_ = callback_data;
      earlier(earlier_data, VORC_FUTURE_READY);
      return;
    }
  }
}

namespace {

// The calls whose continuation this thread is calling from a wake, so that
// a continuation that frees its own call does not wait for itself. Plain
// data: no destructor (see handle_table.cpp on Windows).
struct WakingHere {
  static constexpr int kDepth = 4;
  const FutureState* calls[kDepth];
  int depth = 0;

  bool push(const FutureState* call) {
    if (depth == kDepth) return false;
    calls[depth++] = call;
    return true;
  }
  void pop() { --depth; }
  uint32_t count(const FutureState* call) const {
    uint32_t n = 0;
    for (int i = 0; i < depth; ++i) n += calls[i] == call;
    return n;
  }
};

__attribute__((tls_model("initial-exec"))) thread_local WakingHere waking_here;

}  // namespace

// A wake calling the continuation it took: counted in waking_ and in
// waking_here until the continuation returns or unwinds.
class FutureState::CallingContinuation {
 public:
  explicit CallingContinuation(FutureState* state) : state_(state) {}
  CallingContinuation(const CallingContinuation&) = delete;
  ~CallingContinuation() {
    waking_here.pop();
    state_->waking_.fetch_sub(1, std::memory_order_release);
  }

 private:
  FutureState* state_;
};

void FutureState::wake() {
  FutureContinuation continuation;
  uint64_t callback_data;
  {
    std::lock_guard<vorlin_hub_client::ReentrantSpinLock> lock(slot_mutex_);
    switch (slot_.load(std::memory_order_relaxed)) {
      case kStored:
        slot_.store(kEmpty, std::memory_order_release);
        if (!waking_here.push(this)) {
          // Wakes nested this deep: call it under the lock.
          continuation_(callback_data_, VORC_FUTURE_WAKE);
          return;
        }
        continuation = continuation_;
        callback_data = callback_data_;
        waking_.fetch_add(1, std::memory_order_acq_rel);
        break;
      case kEmpty:
        slot_.store(kWoken, std::memory_order_release);
        return;
      default:
        return;
    }
  }
  CallingContinuation calling(this);
  // Continuations of one call do not overlap: another thread's wake may
  // still be inside the previous one. Unless the call is being cancelled,
  // whose canceller may be that continuation, waiting for this one.
  wait_for_wakes(true);
  // Outside the lock: the polling thread this wakes can take it at once.
  continuation(callback_data, VORC_FUTURE_WAKE);
}

void FutureState::wait_for_wakes(bool until_cancelled) noexcept {
  // Rarely needed (the wake's thread is leaving the continuation by the
  // time the woken caller frees its call) and of unknown length (the
  // continuation is the caller's code): a short spin, then yields.
  constexpr int kSpins = 64;
  const uint32_t own = waking_here.count(this);
  for (int spins = 0; waking_.load(std::memory_order_acquire) > own; ++spins) {
    if (until_cancelled &&
        slot_.load(std::memory_order_acquire) == kCancelled)
      return;
    if (spins < kSpins)
      vorlin_hub_client::cpu_relax();
    else
      std::this_thread::yield();
  }
}

void FutureState::cancel() {
  {
    std::lock_guard<vorlin_hub_client::ReentrantSpinLock> lock(slot_mutex_);
    uint8_t was = slot_.load(std::memory_order_relaxed);
    slot_.store(kCancelled, std::memory_order_release);
    if (was == kStored) continuation_(callback_data_, VORC_FUTURE_READY);
  }
  // A wake that took the continuation before may still be calling it; no
  // wake takes one now. Once both are past, no continuation of the call
  // is running (but on this thread) or can still be called.
  wait_for_wakes(false);
}

Outcome FutureState::complete() {
  Outcome taken;
  bool dropped;
  {
    std::lock_guard<vorlin_hub_client::SpinLock> lock(operation_mutex_);
    taken = std::exchange(outcome_, Outcome());
    dropped = drop_operation_locked();
    collected_.store(true, std::memory_order_release);
  }
  if (dropped) destroy_dropped_operation();
  return taken;
}

void FutureState::release() {
  cancel();
  if (collected_.load(std::memory_order_acquire)) return;
  Outcome uncollected;
  bool dropped;
  {
    std::lock_guard<vorlin_hub_client::SpinLock> lock(operation_mutex_);
    uncollected = std::exchange(outcome_, Outcome());
    dropped = drop_operation_locked();
  }
  if (dropped) destroy_dropped_operation();
  uncollected.release();
}

uint64_t new_future(std::shared_ptr<FutureState> state) noexcept {
  FutureState* raw = state.get();
  try {
    raw->handle_ =
        HandleTable::instance().insert(FutureState::kKind, std::move(state));
    return raw->handle_;
  } catch (...) {
    return 0;
  }
}

namespace {

class FailedFuture final : public FutureState {
 public:
  FailedFuture(Family family, std::string text)
      : FutureState(family), text_(std::move(text)) {}

 private:
  bool step_operation(vorlin_hub_client::StepWaker&,
                      Outcome& out) noexcept override {
    out.fail_unexpected(text_.c_str());
    return true;
  }
  void destroy_operation() noexcept override {}
  std::string text_;
};

}  // namespace

uint64_t new_failed_future(Family family, std::string text) noexcept {
  try {
    return new_future(std::make_shared<FailedFuture>(family, std::move(text)));
  } catch (...) {
    return 0;
  }
}

}  // namespace vorc
