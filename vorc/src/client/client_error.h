// The declared errors of the Client and stream methods, as thrown by their
// operations and turned into a code-1 outcome by the future (future.h).
//
//   ClientError      an enum without payload: NotConnected (requests and
//                    subscriptions that fail for any reason but a refused
//                    argument or reply), StreamEnd (a stream's next after
//                    its end or failure). Its payload is the 4-byte
//                    encoding of the variant number (1 or 2).
//   GeneralError     the internal error of connect, get_device_list and
//                    get_accessory_map. Its payload is the 8-byte
//                    big-endian handle of a new GeneralError object, which
//                    the outcome owns until the caller collects it.
//
// Failures that the declarations do not describe (a refused Device
// argument, a reply or stream item that the wire conversion refuses, a
// result too large to encode) are thrown as InternalFailure instead: code 2.
//
// Plain values; thread-safe as any value.
#ifndef VORC_CLIENT_CLIENT_ERROR_H_
#define VORC_CLIENT_CLIENT_ERROR_H_

#include <cstdint>
#include <utility>

#include "vorc/boundary/failure.h"
#include "vorc/boundary/future.h"
#include "vorc/boundary/value_codec.h"
#include "vorlin_hub_common/src/error.h"

namespace vorc {

enum class ClientError : uint8_t { NotConnected, StreamEnd };

template <>
struct EnumTraits<ClientError> {
  static constexpr const char* name = "ClientError";
  static constexpr int32_t count = 2;
};

class DeclaredClientError final : public DeclaredError {
 public:
  explicit DeclaredClientError(ClientError error) : error_(error) {}
  void fill(Outcome& out) const override;
  const char* what() const noexcept override;
  ClientError error() const { return error_; }

 private:
  ClientError error_;
};

class DeclaredGeneralError final : public DeclaredError {
 public:
  explicit DeclaredGeneralError(vorlin_hub_common::Error error)
      : error_(std::move(error)) {}
  // Makes the GeneralError object; each call makes a new one.
  void fill(Outcome& out) const override;
  const char* what() const noexcept override { return error_.text.c_str(); }

 private:
  vorlin_hub_common::Error error_;
};

// A reply or stream item that the wire conversion refused: code 2 with the
// refusal's report.
[[noreturn]] inline void fail_refused(const vorlin_hub_common::Error& error) {
  throw InternalFailure(vorlin_hub_common::report(error));
}

}  // namespace vorc

#endif  // VORC_CLIENT_CLIENT_ERROR_H_
