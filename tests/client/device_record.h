// A Device record in the boundary encoding, for tests and benchmarks that
// pass one through the C interface. No test framework: benchmarks use it.
#ifndef VORC_TESTS_CLIENT_DEVICE_RECORD_H_
#define VORC_TESTS_CLIENT_DEVICE_RECORD_H_

#include <cstdint>
#include <string>

namespace vorc::testing {

// Appends `v` as 4 bytes, big-endian.
inline void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>(v >> shift));
}

// A Device record: uuid, transport Usb, no capabilities, no firmware,
// events transport Wired, not connected, no product id, name "dev".
inline std::string device_record(std::string uuid = "\1\2\3\4\5\6") {
  std::string out;
  put32(out, static_cast<uint32_t>(uuid.size()));
  out += uuid;
  put32(out, 1);     // transport
  out.push_back(0);  // capabilities
  out.push_back(0);  // firmware_version: absent
  put32(out, 1);     // events_transport
  out.push_back(0);  // events_connected
  out.push_back(0);  // product_id: absent
  put32(out, 3);
  out += "dev";
  return out;
}

}  // namespace vorc::testing

#endif  // VORC_TESTS_CLIENT_DEVICE_RECORD_H_
