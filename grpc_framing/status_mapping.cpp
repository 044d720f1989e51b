/*
 * Reads the grpc-status, :status, grpc-message and content-type header values a peer sends, and
 * maps an HTTP status or an HTTP/2 reset code to a Status. Input that does not parse falls back: a
 * bad grpc-status gives UNKNOWN, a bad :status gives nullopt, and a decoded message goes through
 * to_valid_utf8. Every function takes the value alone and keeps no state.
 */
#include "grpc_framing/status_mapping.h"

#include "vorlin_hub_common/src/utf8.h"

namespace grpc_framing {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a non-hex character; decode_grpc_message uses that to leave the escape as it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

StatusCode parse_grpc_status(std::string_view value) {
  if (value.empty()) return StatusCode::kUnknown;
  uint64_t n = 0;
  for (char c : value) {
    if (!is_digit(c)) return StatusCode::kUnknown;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // The test runs before the multiply, so n * 10 + digit can never wrap around to a small number
    // that might land in 0 to 16.
    if (n > (UINT64_MAX - digit) / 10) return StatusCode::kUnknown;
    n = n * 10 + digit;
  }
  // Digits that parse but name no code, such as "17" or "99", give UNKNOWN.
  return n <= 16 ? static_cast<StatusCode>(n) : StatusCode::kUnknown;
}

std::optional<int> parse_http_status(std::string_view value) {
  if (value.size() != 3 || !is_digit(value[0]) || !is_digit(value[1]) ||
      !is_digit(value[2]))
    return std::nullopt;
  // Three digits give 0 to 999; "503" gives 5 * 100 + 0 * 10 + 3 = 503.
  return (value[0] - '0') * 100 + (value[1] - '0') * 10 + (value[2] - '0');
}

std::string decode_grpc_message(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    // A two-character escape needs index i + 2 to exist. In "a%41" (size 4), at i = 1: 3 < 4, so
    // it decodes to 'A'. In "%4", at i = 0: 2 < 2 fails, so the '%' is copied as is.
    if (value[i] == '%' && i + 2 < value.size()) {
      const int hi = hex_value(value[i + 1]);
      const int lo = hex_value(value[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // The decoded byte may be any value, which is why the result still goes through
        // to_valid_utf8. Together with the loop's ++, i += 2 skips both hex digits.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(value[i]);
  }
  return vorlin_hub_common::to_valid_utf8(out);
}

bool is_grpc_content_type(std::string_view value) {
  constexpr std::string_view kGrpc = "application/grpc";
  // substr stops at the end of a shorter value, so the comparison just fails. The index below is
  // reached only when the value is at least as long as the prefix, and the size test guards the
  // exact-length case. "application/grpc+proto" passes; "application/grpcweb" fails.
  if (value.substr(0, kGrpc.size()) != kGrpc) return false;
  return value.size() == kGrpc.size() || value[kGrpc.size()] == '+' ||
         value[kGrpc.size()] == ';';
}

Status status_from_http(int http_status) {
  StatusCode code;
  switch (http_status) {
    case 400: code = StatusCode::kInternal; break;
    case 401: code = StatusCode::kUnauthenticated; break;
    case 403: code = StatusCode::kPermissionDenied; break;
    case 404: code = StatusCode::kUnimplemented; break;
    case 429:
    case 502:
    case 503:
    case 504: code = StatusCode::kUnavailable; break;
    case 431: code = StatusCode::kInternal; break;
    default: code = StatusCode::kUnknown; break;
  }
  // The message keeps the number as received; 503, for example, gives UNAVAILABLE with "...status:
  // 503".
  return Status(code, "Received http2 header with status: " +
                          std::to_string(http_status));
}

Status status_from_reset(uint32_t error_code) {
  StatusCode code;
  switch (error_code) {
    case 0x7: code = StatusCode::kUnavailable; break;        // REFUSED_STREAM
    case 0x8: code = StatusCode::kCancelled; break;          // CANCEL
    case 0xb: code = StatusCode::kResourceExhausted; break;  // ENHANCE_YOUR_CALM
    case 0xc: code = StatusCode::kPermissionDenied; break;   // INADEQUATE_SECURITY
    default: code = StatusCode::kInternal; break;
  }
  // The message prints the code in decimal, so ENHANCE_YOUR_CALM (0xb) appears as 11.
  return Status(code, "h2 protocol error: stream reset with error code " +
                          std::to_string(error_code));
}

}  // namespace grpc_framing
