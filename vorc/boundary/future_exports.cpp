// The asynchronous-call exports of both namespaces: poll, cancel, complete
// and free for each of the twelve result families.
#include <bit>
#include <memory>
#include <string>

#include "include/vorc/vorc.h"
#include "vorc/boundary/async_call.h"
#include "vorc/boundary/call_status.h"
#include "vorc/boundary/future.h"
#include "vorc/boundary/objects.h"

namespace vorc {

namespace detail {
std::string current_exception_text() noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "";
  }
}
}  // namespace detail

namespace {

// The call behind `handle`, or null (then `found`, if given, says why).
// Future handles have one owner, and the caller frees a call only after
// its other calls on it have returned, so the state cannot go while one of
// these functions runs.
//
// A call made before the fork() that made this process is treated like an
// unknown one (poll reports Ready, cancel and free do nothing, so its state
// is leaked, never touched), except that complete says why: code 2.
FutureState* find(uint64_t handle, HandleTable::Lookup* found = nullptr) {
  return static_cast<FutureState*>(
      HandleTable::instance().find_sole(handle, ObjectKind::kFuture, found));
}

void poll(uint64_t handle, FutureContinuation continuation, uint64_t data) {
  if (continuation == nullptr) return;
  FutureState* state = find(handle);
  if (state == nullptr) {
    // Unknown or freed: nothing will ever progress.
    continuation(data, VORC_FUTURE_READY);
    return;
  }
  state->poll(continuation, data);
}

void cancel(uint64_t handle) {
  if (FutureState* state = find(handle)) state->cancel();
}

void free_future(uint64_t handle) {
  FutureState* state = find(handle);
  if (state == nullptr) return;
  state->release();
  // The handle goes first; the state follows when the last waker does.
  HandleTable::instance().retire_sole(handle, ObjectKind::kFuture);
}

template <typename T>
T value_of(const Outcome& out) {
  if constexpr (std::is_same_v<T, ByteBuffer>) {
    return out.buffer;
  } else if constexpr (std::is_same_v<T, float>) {
    return std::bit_cast<float>(static_cast<uint32_t>(out.bits));
  } else if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<double>(out.bits);
  } else {
    return static_cast<T>(out.bits);
  }
}

template <typename T>
T placeholder() {
  if constexpr (std::is_same_v<T, ByteBuffer>)
    return kNullBuffer;
  else if constexpr (!std::is_void_v<T>)
    return T{};
}

template <typename T>
T complete(uint64_t handle, Family family, CallStatus* status) {
  HandleTable::Lookup found;
  FutureState* state = find(handle, &found);
  if (state == nullptr) {
    if (found == HandleTable::Lookup::kInherited)
      set_unexpected(status, bad_handle_text(ObjectKind::kFuture, found));
    else
      set_unexpected(status,
                     "invalid future handle: no such call (freed, or never "
                     "made by this library)");
    return placeholder<T>();
  }
  if (state->family() != family) {
    set_unexpected(status, std::string("future of result family ") +
                               family_name(state->family()) +
                               " completed as " + family_name(family));
    return placeholder<T>();
  }
  Outcome out = state->complete();
  switch (out.kind) {
    case Outcome::Kind::kValue:
      if constexpr (std::is_void_v<T>) {
        return;
      } else {
        return value_of<T>(out);
      }
    case Outcome::Kind::kFailed:
      if (status == nullptr)
        out.release();  // nobody takes the payload
      else
        set_status(status, out.code, out.buffer);
      break;
    case Outcome::Kind::kNone:
      set_status(status, kCancelled, empty_buffer());
      break;
  }
  return placeholder<T>();
}

}  // namespace
}  // namespace vorc

#define VORC_FUTURE_EXPORTS(prefix, name, type, family)                       \
  VORC_EXPORT void VORC_CALL prefix##poll_##name(                             \
      uint64_t handle, FutureContinuation continuation, uint64_t data) {      \
    vorc::poll(handle, continuation, data);                                   \
  }                                                                           \
  VORC_EXPORT void VORC_CALL prefix##cancel_##name(uint64_t handle) {         \
    vorc::cancel(handle);                                                     \
  }                                                                           \
  VORC_EXPORT type VORC_CALL prefix##complete_##name(uint64_t handle,         \
                                                     CallStatus* status) {    \
    return vorc::complete<type>(handle, vorc::Family::family, status);        \
  }                                                                           \
  VORC_EXPORT void VORC_CALL prefix##free_##name(uint64_t handle) {           \
    vorc::free_future(handle);                                                \
  }

#define VORC_FUTURE_FAMILIES(prefix)                 \
  VORC_FUTURE_EXPORTS(prefix, u8, uint8_t, kU8)       \
  VORC_FUTURE_EXPORTS(prefix, i8, int8_t, kI8)        \
  VORC_FUTURE_EXPORTS(prefix, u16, uint16_t, kU16)    \
  VORC_FUTURE_EXPORTS(prefix, i16, int16_t, kI16)     \
  VORC_FUTURE_EXPORTS(prefix, u32, uint32_t, kU32)    \
  VORC_FUTURE_EXPORTS(prefix, i32, int32_t, kI32)     \
  VORC_FUTURE_EXPORTS(prefix, u64, uint64_t, kU64)    \
  VORC_FUTURE_EXPORTS(prefix, i64, int64_t, kI64)     \
  VORC_FUTURE_EXPORTS(prefix, f32, float, kF32)       \
  VORC_FUTURE_EXPORTS(prefix, f64, double, kF64)      \
  VORC_FUTURE_EXPORTS(prefix, buffer, ByteBuffer, kBuffer) \
  VORC_FUTURE_EXPORTS(prefix, void, void, kVoid)

extern "C" {
VORC_FUTURE_FAMILIES(ffi_vorc_future_)
VORC_FUTURE_FAMILIES(ffi_vorlin_hub_common_future_)
}
