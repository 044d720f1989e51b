// Internal failures of the exported layer (InternalFailure, DecodeError);
// at the C boundary they become status code 2.
//
// An internal failure is a C++ exception that carries its text. Only the
// failure guard (`guarded` in call_status.h) catches them; it turns one
// into status code 2 at the C boundary. Nothing is thrown across the C
// interface.
#ifndef VORC_BOUNDARY_FAILURE_H_
#define VORC_BOUNDARY_FAILURE_H_

#include <stdexcept>
#include <string>

namespace vorc {

// A failure that the call's declaration does not describe (code 2).
class InternalFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value in an argument buffer does not decode. The text is one of the
// fixed decoding failure texts; the caller adds the argument's name.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vorc

#endif  // VORC_BOUNDARY_FAILURE_H_
