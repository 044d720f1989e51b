// The outcome of a gRPC call that failed: a status code (the standard
// numbering, 0 to 16) and a message, plus details and metadata when the
// peer sent any.
//
// Plain value; thread-safe to copy.
#ifndef VORLIN_HUB_CLIENT_CLIENT_STATUS_H_
#define VORLIN_HUB_CLIENT_CLIENT_STATUS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vorlin_hub_client {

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

// The status of a response without grpc-status, from its HTTP status.
Status status_from_http(int http_status);
// The status of a stream the peer reset with an HTTP/2 error code.
Status status_from_reset(uint32_t http2_error_code);
// The value of grpc-message, percent-decoded.
std::string percent_decode(std::string_view text);

// A value or the status of a failed call.
template <typename T>
using StatusOr = std::variant<T, Status>;

inline constexpr std::string_view kServiceNotReady = "Service was not ready: ";
inline constexpr std::string_view kMissingResponse = "Missing response message.";
inline constexpr size_t kMaxReplyMessage = 4194304;

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_CLIENT_STATUS_H_
