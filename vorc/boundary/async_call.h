// Making the future of an asynchronous method.
//
//   uint64_t vorc_fn_method_x(uint64_t ptr, ByteBuffer arg) {
//     ArgBuffer a(arg);
//     return start_call<Family::kU16>([&] {
//       auto self = take_receiver<Client>(ptr);     // at once
//       auto value = a.lift<Device>("device");      // at once
//       return body(std::move(self), std::move(value));  // a Task<uint16_t>
//     });
//   }
//
// `make` runs at once on the calling thread: it takes over the receiver and
// decodes the arguments. If it throws, the call holds only that failure and
// completes with code 2 without starting the runtime. Otherwise the Task
// runs step by step as the caller polls, each step with the runtime
// started; the moment it finishes its frame is destroyed, releasing the
// receiver and the arguments.
//
// Result types by family: uint8_t .. int64_t, float, double, ByteBuffer,
// void, and ObjectHandle for u64 results that are object handles.
#ifndef VORC_BOUNDARY_ASYNC_CALL_H_
#define VORC_BOUNDARY_ASYNC_CALL_H_

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <type_traits>

#include "vorc/boundary/future.h"
#include "vorlin_hub_client/src/async/frame_cache.h"
#include "vorlin_hub_client/src/async/task.h"
#include "vorlin_hub_client/src/runtime/runtime.h"

namespace vorc {

using vorlin_hub_client::Task;

// A u64 result that is a new object handle, owned by the outcome until
// complete hands it to the caller.
struct ObjectHandle {
  uint64_t value = 0;
  ObjectKind kind = ObjectKind::kClient;
};

namespace detail {

template <typename R>
void store_value(Outcome& out, R value) {
  out.kind = Outcome::Kind::kValue;
  if constexpr (std::is_same_v<R, ByteBuffer>) {
    out.buffer = value;
  } else if constexpr (std::is_same_v<R, ObjectHandle>) {
    out.bits = value.value;
    out.owned_handle = value.value;
    out.owned_kind = value.kind;
  } else if constexpr (std::is_same_v<R, float>) {
    out.bits = std::bit_cast<uint32_t>(value);
  } else if constexpr (std::is_same_v<R, double>) {
    out.bits = std::bit_cast<uint64_t>(value);
  } else {
    static_assert(std::is_integral_v<R>);
    out.bits = static_cast<uint64_t>(value);
  }
}

template <typename R>
class TaskFuture final : public FutureState {
 public:
  TaskFuture(Family family, Task<R> task)
      : FutureState(family), driver_(std::in_place, std::move(task)) {}

 private:
  bool step_operation(vorlin_hub_client::StepWaker& waker,
                      Outcome& out) noexcept override {
    try {
      vorlin_hub_client::Runtime::get();
      if (!driver_->step(waker)) return false;
      if constexpr (std::is_void_v<R>) {
        driver_->take_result();
        out.kind = Outcome::Kind::kValue;
      } else {
        store_value(out, driver_->take_result());
      }
    } catch (...) {
      fill_from_current_exception(out);
    }
    return true;
  }

  void destroy_operation() noexcept override { driver_.reset(); }

  std::optional<vorlin_hub_client::TaskDriver<R>> driver_;
};

template <Family F>
struct FamilyResult;
template <> struct FamilyResult<Family::kU8> { using type = uint8_t; };
template <> struct FamilyResult<Family::kI8> { using type = int8_t; };
template <> struct FamilyResult<Family::kU16> { using type = uint16_t; };
template <> struct FamilyResult<Family::kI16> { using type = int16_t; };
template <> struct FamilyResult<Family::kU32> { using type = uint32_t; };
template <> struct FamilyResult<Family::kI32> { using type = int32_t; };
template <> struct FamilyResult<Family::kU64> { using type = uint64_t; };
template <> struct FamilyResult<Family::kI64> { using type = int64_t; };
template <> struct FamilyResult<Family::kF32> { using type = float; };
template <> struct FamilyResult<Family::kF64> { using type = double; };
template <> struct FamilyResult<Family::kBuffer> { using type = ByteBuffer; };
template <> struct FamilyResult<Family::kVoid> { using type = void; };

std::string current_exception_text() noexcept;

}  // namespace detail

template <Family F, typename Make>
uint64_t start_call(Make&& make) noexcept {
  using Expected = typename detail::FamilyResult<F>::type;
  std::shared_ptr<FutureState> state;
  try {
    auto task = std::forward<Make>(make)();
    using R = decltype(task.take_result());
    static_assert(std::is_same_v<R, Expected> ||
                      (F == Family::kU64 && std::is_same_v<R, ObjectHandle>),
                  "the Task's result type does not match the family");
    state = std::allocate_shared<detail::TaskFuture<R>>(
        vorlin_hub_client::FrameAllocator<detail::TaskFuture<R>>(), F,
        std::move(task));
  } catch (...) {
    return new_failed_future(F, detail::current_exception_text());
  }
  return new_future(std::move(state));
}

}  // namespace vorc

#endif  // VORC_BOUNDARY_ASYNC_CALL_H_
