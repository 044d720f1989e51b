#include "vorc/boundary/call_status.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "vorc/boundary/byte_buffer.h"

namespace vorc {

void set_status(CallStatus* status, int8_t code, ByteBuffer payload) noexcept {
  if (status == nullptr) {
    release_checked(payload);
    return;
  }
  status->code = code;
  status->error_buffer = payload;
}

void set_unexpected(CallStatus* status, std::string_view text) noexcept {
  if (text.empty()) text = "Unknown panic!";
  ByteBuffer payload = kNullBuffer;
  // Allocating the message is the one step here that can fail; a status
  // without its text is still a failure the caller sees.
  if (void* block = std::malloc(text.size())) {
    std::memcpy(block, text.data(), text.size());
    payload = ByteBuffer{text.size(), text.size(), static_cast<uint8_t*>(block)};
  }
  set_status(status, kUnexpectedError, payload);
}

void report_current_exception(CallStatus* status) noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    set_unexpected(status, e.what());
  } catch (...) {
    set_unexpected(status, {});
  }
}

}  // namespace vorc
