// GeneralError: the exported object that carries one internal error (text
// and causes). Immutable once made; any thread may read it.
#ifndef VORC_CLIENT_GENERAL_ERROR_H_
#define VORC_CLIENT_GENERAL_ERROR_H_

#include <cstdint>
#include <memory>

#include "vorc/boundary/handle_table.h"
#include "vorlin_hub_common/src/error.h"

namespace vorc {

class GeneralError {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kGeneralError;

  explicit GeneralError(vorlin_hub_common::Error error)
      : error_(std::move(error)) {}

  const vorlin_hub_common::Error& error() const { return error_; }

 private:
  const vorlin_hub_common::Error error_;
};

// A new GeneralError handle (one reference, for the caller).
uint64_t make_general_error(vorlin_hub_common::Error error);

}  // namespace vorc

#endif  // VORC_CLIENT_GENERAL_ERROR_H_
