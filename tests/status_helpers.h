// Test helpers for CallStatus records, through the public header only.
#ifndef VORC_TESTS_STATUS_HELPERS_H_
#define VORC_TESTS_STATUS_HELPERS_H_

#include <string>

#include "include/vorc/vorc.h"

namespace vorc::testing {

// A status as a caller must pass it: code 0, empty error buffer.
inline CallStatus fresh_status() {
  return CallStatus{0, ByteBuffer{0, 0, nullptr}};
}

// The text of a failed status. Releases its buffer and resets the status.
inline std::string take_text(CallStatus& status) {
  std::string text(reinterpret_cast<const char*>(status.error_buffer.data),
                   status.error_buffer.len);
  ffi_vorc_buffer_free(status.error_buffer, nullptr);
  status = fresh_status();
  return text;
}

}  // namespace vorc::testing

#endif  // VORC_TESTS_STATUS_HELPERS_H_
