/*
 * Wraps one internal error in a GeneralError object reachable by handle, and exports its message
 * method, which returns the error's report text as a new byte buffer.
 */
#include "vorc/src/client/general_error.h"

#include "include/vorc/vorc.h"
#include "vorc/boundary/byte_buffer.h"
#include "vorc/boundary/call_status.h"
#include "vorc/boundary/objects.h"

namespace vorc {

uint64_t make_general_error(vorlin_hub_common::Error error) {
  return new_handle(std::make_shared<GeneralError>(std::move(error)));
}

namespace {

ByteBuffer general_error_message(uint64_t ptr, CallStatus* status) {
  return guarded(status, kNullBuffer, [&] {
    auto self = take_receiver<GeneralError>(ptr);
    std::string text = vorlin_hub_common::report(self->error());
    // The text is copied out, so the returned buffer does not depend on the local string.
    return copy_bytes(text.data(), text.size());
  });
}

}  // namespace
}  // namespace vorc

extern "C" VORC_EXPORT ByteBuffer VORC_CALL
vorc_fn_method_generalerror_message(uint64_t ptr, CallStatus* status) {
  return vorc::general_error_message(ptr, status);
}
