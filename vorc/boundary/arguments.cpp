#include "vorc/boundary/arguments.h"

namespace vorc {

std::string argument_failure(const char* name, const std::string& reason) {
  return std::string("Failed to convert arg '") + name + "':\n" + reason;
}

void ArgBuffer::drop() noexcept {
  if (!pending_) return;
  pending_ = false;
  try {
    check_buffer(buf_);
  } catch (...) {
    return;  // not a record we may release
  }
  release_checked(buf_);
}

}  // namespace vorc
