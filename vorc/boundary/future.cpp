#include "vorc/boundary/future.h"

#include <cstring>
#include <string>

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

void FutureState::poll(FutureContinuation continuation, uint64_t callback_data) {
  if (cancelled() || step_is_ready()) {
    continuation(callback_data, VORC_FUTURE_READY);
    return;
  }
  store(continuation, callback_data);
}

bool FutureState::cancelled() {
  std::lock_guard<std::mutex> lock(slot_mutex_);
  return slot_ == Slot::kCancelled;
}

bool FutureState::step_is_ready() {
  std::unique_ptr<CallOperation> finished;  // destroyed after the lock
  std::lock_guard<std::mutex> lock(operation_mutex_);
  if (outcome_.kind != Outcome::Kind::kNone || !operation_) return true;
  Waker waker{std::shared_ptr<WakeTarget>(shared_from_this())};
  if (!operation_->step(waker, outcome_)) return false;
  finished = std::move(operation_);
  return true;
}

void FutureState::store(FutureContinuation continuation, uint64_t callback_data) {
  std::lock_guard<std::mutex> lock(slot_mutex_);
  switch (slot_) {
    case Slot::kEmpty:
      slot_ = Slot::kStored;
      continuation_ = continuation;
      callback_data_ = callback_data;
      return;
    case Slot::kWoken:
      slot_ = Slot::kEmpty;
      continuation(callback_data, VORC_FUTURE_WAKE);
      return;
    case Slot::kCancelled:
      continuation(callback_data, VORC_FUTURE_READY);
      return;
    case Slot::kStored: {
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

void FutureState::wake() noexcept {
  std::lock_guard<std::mutex> lock(slot_mutex_);
  switch (slot_) {
    case Slot::kStored:
      slot_ = Slot::kEmpty;
      continuation_(callback_data_, VORC_FUTURE_WAKE);
      break;
    case Slot::kEmpty:
      slot_ = Slot::kWoken;
      break;
    case Slot::kWoken:
    case Slot::kCancelled:
      break;
  }
}

void FutureState::cancel() noexcept {
  std::lock_guard<std::mutex> lock(slot_mutex_);
  Slot was = slot_;
  slot_ = Slot::kCancelled;
  if (was == Slot::kStored) continuation_(callback_data_, VORC_FUTURE_READY);
}

Outcome FutureState::complete() noexcept {
  Outcome taken;
  std::unique_ptr<CallOperation> dropped;
  {
    std::lock_guard<std::mutex> lock(operation_mutex_);
    taken = outcome_;
    outcome_ = Outcome();
    dropped = std::move(operation_);
  }
  return taken;
}

void FutureState::release() noexcept {
  cancel();
  std::unique_ptr<CallOperation> dropped;
  Outcome uncollected;
  {
    std::lock_guard<std::mutex> lock(operation_mutex_);
    dropped = std::move(operation_);
    uncollected = outcome_;
    outcome_ = Outcome();
  }
  dropped.reset();
  uncollected.release();
}

uint64_t new_future(Family family,
                    std::unique_ptr<CallOperation> operation) noexcept {
  try {
    return HandleTable::instance().insert(
        FutureState::kKind,
        std::make_shared<FutureState>(family, std::move(operation)));
  } catch (...) {
    return 0;
  }
}

namespace {

class FailedOperation final : public CallOperation {
 public:
  explicit FailedOperation(std::string text) : text_(std::move(text)) {}
  bool step(const Waker&, Outcome& out) noexcept override {
    out.fail_unexpected(text_.c_str());
    return true;
  }

 private:
  std::string text_;
};

}  // namespace

std::unique_ptr<CallOperation> failed_operation(std::string text) {
  return std::make_unique<FailedOperation>(std::move(text));
}

}  // namespace vorc
