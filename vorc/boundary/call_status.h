// Writing a CallStatus, and the failure guard every export runs under.
//
// A status is written only when a call does not succeed. A null status
// pointer is tolerated: the outcome is dropped (and its payload released).
// The guard turns any exception that escapes an operation into code 2 with
// the exception's text, or "Unknown panic!" when it has none; it never lets
// an exception out.
#ifndef VORC_BOUNDARY_CALL_STATUS_H_
#define VORC_BOUNDARY_CALL_STATUS_H_

#include <cstdint>
#include <string_view>
#include <utility>

#include "include/vorc/vorc.h"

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
R guarded(CallStatus* status, R placeholder, Op&& op) noexcept {
  try {
    return std::forward<Op>(op)();
  } catch (...) {
    report_current_exception(status);
  }
  return placeholder;
}

template <typename Op>
void guarded_void(CallStatus* status, Op&& op) noexcept {
  try {
    std::forward<Op>(op)();
  } catch (...) {
    report_current_exception(status);
  }
}

}  // namespace vorc

#endif  // VORC_BOUNDARY_CALL_STATUS_H_
