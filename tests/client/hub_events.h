// Test support: hub events in their wire form, as MSG words of the test
// hub's script. No test framework; pure functions.
#ifndef VORC_TESTS_CLIENT_HUB_EVENTS_H_
#define VORC_TESTS_CLIENT_HUB_EVENTS_H_

#include <string>

#include "tests/hub/hex.h"

namespace vorc::testing {

// Field `number` with wire type 2 (length-delimited) holding `bytes`.
inline std::string length_delimited(int number, const std::string& bytes) {
  std::string out(1, static_cast<char>(number << 3 | 2));
  for (size_t n = bytes.size();; n >>= 7) {
    out.push_back(static_cast<char>(n < 0x80 ? n : (n & 0x7f) | 0x80));
    if (n < 0x80) break;
  }
  return out + bytes;
}

// Event {device_event {device {uuid 01..06, name "d"} packet_event {bytes}}}
// as one hex word.
inline std::string packet_event(const std::string& packet) {
  std::string device =
      length_delimited(1, "\1\2\3\4\5\6") + length_delimited(8, "d");
  std::string event = length_delimited(1, device) +
                      length_delimited(7, length_delimited(1, packet));
  return to_hex(length_delimited(1, event));
}

}  // namespace vorc::testing

#endif  // VORC_TESTS_CLIENT_HUB_EVENTS_H_
