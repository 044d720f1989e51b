// Writing a CallStatus, and the failure guard every export runs under.
//
// A status is written only when a call does not succeed. A null status
// pointer is tolerated: the outcome is dropped (and its payload released).
// The guard turns any exception that escapes an operation into code 2 with
// the exception's text, or "Unknown panic!" when it has none. The one thing
// it lets out is a thread's end (pthread_exit in a continuation that the
// operation called): that unwind must reach the thread's start.
#ifndef VORC_BOUNDARY_CALL_STATUS_H_
#define VORC_BOUNDARY_CALL_STATUS_H_

#include <cstdint>
#include <string_view>
#include <utility>

#include "include/vorc/vorc.h"
#include "vorlin_hub_client/src/async/thread_exit.h"

namespace vorc {

enum StatusCode : int8_t {
  kSuccess = 0,
  kError = 1,
  kUnexpectedError = 2,
  kCancelled = 3,
};

// Stores `code` and `payload` (ownership passes to the caller).
void set_status(CallStatus* status, int8_t code, ByteBuffer payload) noexcept;

// Code 2 with `text` as UTF-8 bytes; "Unknown panic!" for an empty text.
void set_unexpected(CallStatus* status, std::string_view text) noexcept;

// Reports the exception being handled as code 2. Call only in a catch.
void report_current_exception(CallStatus* status) noexcept;

// Runs `op` and returns its value; on an escaping exception writes code 2
// and returns `placeholder`.
template <typename R, typename Op>
VORC_CATCHES_THREAD_EXIT R guarded(CallStatus* status, R placeholder, Op&& op) {
  try {
    return std::forward<Op>(op)();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    report_current_exception(status);
  }
  return placeholder;
}

template <typename Op>
VORC_CATCHES_THREAD_EXIT void guarded_void(CallStatus* status, Op&& op) {
  try {
    std::forward<Op>(op)();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    report_current_exception(status);
  }
}

}  // namespace vorc

#endif  // VORC_BOUNDARY_CALL_STATUS_H_
