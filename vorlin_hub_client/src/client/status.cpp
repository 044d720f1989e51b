/*
 * Names gRPC status codes, formats a status as text, and builds the client's failure statuses from
 * an HTTP/2 response status or a stream reset code. It also percent-decodes text.
 */
#include "vorlin_hub_client/src/client/status.h"

namespace vorlin_hub_client {

const char* code_name(StatusCode code) {
  static constexpr const char* kNames[] = {
      "OK",       "Cancelled",          "Unknown",         "InvalidArgument",
      "DeadlineExceeded", "NotFound",   "AlreadyExists",   "PermissionDenied",
      "ResourceExhausted", "FailedPrecondition", "Aborted", "OutOfRange",
      "Unimplemented", "Internal",      "Unavailable",     "DataLoss",
      "Unauthenticated"};
  int i = static_cast<int>(code);
  // Any value outside 0..16, the index range of kNames, is named "Unknown" rather than read past
  // the table.
  return i >= 0 && i <= 16 ? kNames[i] : "Unknown";
}

std::string Status::text() const {
  std::string out = "status: ";
  out += code_name(code);
  out += ", message: \"";
  out += message;
  out += "\", details: ";
  // Empty details and metadata print as [] and {}, so the text always has the same four fields.
  out += details.empty() ? "[]" : details;
  out += ", metadata: ";
  out += metadata.empty() ? "{}" : metadata;
  return out;
}

Status status_from_http(int http_status) {
  StatusCode code;
  // For example, 503 gives Unavailable with message "Received http2 header with status: 503"; an
  // unlisted status such as 500 gives Unknown.
  switch (http_status) {
    case 400: code = StatusCode::kInternal; break;
    case 401: code = StatusCode::kUnauthenticated; break;
    case 403: code = StatusCode::kPermissionDenied; break;
    case 404: code = StatusCode::kUnimplemented; break;
    case 429:
    case 502:
    case 503:
    case 504: code = StatusCode::kUnavailable; break;
    default: code = StatusCode::kUnknown; break;
  }
  return Status(code, "Received http2 header with status: " +
                          std::to_string(http_status));
}

Status status_from_reset(uint32_t error_code) {
  StatusCode code;
  // Any reset code not listed here, such as 0x1 or 0x2, maps to Internal.
  switch (error_code) {
    case 0x7: code = StatusCode::kUnavailable; break;        // REFUSED_STREAM
    case 0x8: code = StatusCode::kCancelled; break;          // CANCEL
    case 0xb: code = StatusCode::kResourceExhausted; break;  // ENHANCE_YOUR_CALM
    case 0xc: code = StatusCode::kPermissionDenied; break;   // INADEQUATE_SECURITY
    default: code = StatusCode::kInternal; break;
  }
  return Status(code, "h2 protocol error: stream reset with error code " +
                          std::to_string(error_code));
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it, such as "%zz" or a trailing "%4", is copied
    // unchanged; "a%20b" decodes to "a b".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace vorlin_hub_client
