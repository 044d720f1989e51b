#include "vorc/src/client/client_error.h"

#include "vorc/boundary/arguments.h"
#include "vorc/boundary/byte_buffer.h"
#include "vorc/src/client/general_error.h"

namespace vorc {

void DeclaredClientError::fill(Outcome& out) const {
  out.buffer = lower(error_);
  out.kind = Outcome::Kind::kFailed;
  out.code = 1;
}

const char* DeclaredClientError::what() const noexcept {
  return error_ == ClientError::NotConnected ? "NotConnected" : "StreamEnd";
}

void DeclaredGeneralError::fill(Outcome& out) const {
  // The buffer first: once the object exists nothing may fail, or its
  // handle would have no owner.
  ByteBuffer payload = allocate_buffer(8);
  uint64_t handle;
  try {
    handle = make_general_error(error_);
  } catch (...) {
    release_checked(payload);
    throw;
  }
  Writer w(payload.data);
  Codec<uint64_t>::write(w, handle);
  out.buffer = payload;
  out.owned_handle = handle;
  out.owned_kind = ObjectKind::kGeneralError;
  out.kind = Outcome::Kind::kFailed;
  out.code = 1;
}

}  // namespace vorc
