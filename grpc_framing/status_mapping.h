// The standard rules that turn what a gRPC peer sends into a Status: the
// grpc-status and grpc-message headers, the HTTP status of a response
// that carries no grpc-status, and the HTTP/2 error code of a reset stream.
//
// Peer text is never trusted: numbers are ASCII digits checked for range,
// and every text that comes out is valid UTF-8. Pure functions;
// thread-safe.
#ifndef GRPC_FRAMING_STATUS_MAPPING_H_
#define GRPC_FRAMING_STATUS_MAPPING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "grpc_framing/status.h"

namespace grpc_framing {

// The code of a grpc-status value: a plain decimal number (ASCII digits
// only, no sign, no spaces) of 0 to 16 gives that code; anything else,
// the empty text and numbers too large for 64 bits included, gives
// UNKNOWN.
StatusCode parse_grpc_status(std::string_view value);

// A :status value: exactly three ASCII digits, else nullopt.
std::optional<int> parse_http_status(std::string_view value);

// The grpc-message value, percent-decoded; an ill-formed escape stays as
// it is, and bytes that do not form UTF-8 become U+FFFD.
std::string decode_grpc_message(std::string_view value);

// Whether a content-type names a gRPC body: "application/grpc", or it
// followed by "+" (a message format) or ";" (parameters).
bool is_grpc_content_type(std::string_view value);

// The status of a response without grpc-status, from its HTTP status:
// 400 INTERNAL, 401 UNAUTHENTICATED, 403 PERMISSION_DENIED,
// 404 UNIMPLEMENTED, 429/502/503/504 UNAVAILABLE, 431 INTERNAL, any other
// UNKNOWN. The message names the HTTP status.
Status status_from_http(int http_status);

// The status of a stream the peer (or our HTTP/2 layer) reset before the
// response ended, from the HTTP/2 error code: REFUSED_STREAM UNAVAILABLE,
// CANCEL CANCELLED, ENHANCE_YOUR_CALM RESOURCE_EXHAUSTED,
// INADEQUATE_SECURITY PERMISSION_DENIED, any other (NO_ERROR included)
// INTERNAL.
Status status_from_reset(uint32_t http2_error_code);

}  // namespace grpc_framing

#endif  // GRPC_FRAMING_STATUS_MAPPING_H_
