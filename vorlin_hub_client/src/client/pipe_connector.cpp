// The parts of the connector shared by every platform: the error values.
#include "vorlin_hub_client/src/client/pipe_connector.h"

#include <cstdio>

namespace vorlin_hub_client {
namespace {

// The name as a quoted string literal: NUL as \0, quote and backslash
// escaped, other control characters as \xNN; other bytes as they are.
std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    switch (c) {
      case '\0':
        out += "\\0";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", byte);
          out += hex;
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
  return out;
}

}  // namespace

ConnectError ConnectError::os(int code, std::string_view message) {
  ConnectError error;
  error.kind = Kind::kOs;
  error.os_code = code;
  error.text =
      std::string(message) + " (os error " + std::to_string(code) + ")";
  return error;
}

ConnectError ConnectError::invalid_name(std::string_view socket_name) {
  ConnectError error;
  error.kind = Kind::kInvalidInput;
  error.text = "invalid named pipe path: " + quoted(socket_name);
  return error;
}

}  // namespace vorlin_hub_client
