// The outcome of a gRPC call: a status code (the standard numbering, 0 to
// 16) and a message, plus details and metadata when the peer sent any.
// Every text in a Status is valid UTF-8.
//
// Plain value; thread-safe to copy.
#ifndef GRPC_FRAMING_STATUS_H_
#define GRPC_FRAMING_STATUS_H_

#include <string>
#include <utility>
#include <variant>

namespace grpc_framing {

enum class StatusCode : int {
  kOk = 0,
  kCancelled = 1,
  kUnknown = 2,
  kInvalidArgument = 3,
  kDeadlineExceeded = 4,
  kNotFound = 5,
  kAlreadyExists = 6,
  kPermissionDenied = 7,
  kResourceExhausted = 8,
  kFailedPrecondition = 9,
  kAborted = 10,
  kOutOfRange = 11,
  kUnimplemented = 12,
  kInternal = 13,
  kUnavailable = 14,
  kDataLoss = 15,
  kUnauthenticated = 16,
};

// "OK", "Cancelled", ... "Unauthenticated"; "Unknown" for a code outside
// 0 to 16.
const char* code_name(StatusCode code);

// Layer: the gRPC channel and its calls. Above it, HubClient reports a
// failure status as HubFailure::kStatus.
struct Status {
  StatusCode code = StatusCode::kUnknown;
  std::string message;
  std::string details;   // grpc-status-details-bin, as received
  std::string metadata;  // response metadata, "key: value" lines

  Status() = default;
  Status(StatusCode c, std::string m) : code(c), message(std::move(m)) {}

  // "status: <code name>, message: \"<message>\", details: <details>,
  // metadata: <metadata>"
  std::string text() const;
};

// A value or the status of a failed call.
template <typename T>
using StatusOr = std::variant<T, Status>;

}  // namespace grpc_framing

#endif  // GRPC_FRAMING_STATUS_H_
