// Lower-case hex of bytes, as the test hub's log writes request bodies and
// as tests print and compare them.
#ifndef VORC_TESTS_HUB_HEX_H_
#define VORC_TESTS_HUB_HEX_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorc::testing {

inline std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xf]);
  }
  return hex;
}

inline std::string to_hex(std::span<const uint8_t> bytes) {
  return to_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                 bytes.size()));
}

}  // namespace vorc::testing

#endif  // VORC_TESTS_HUB_HEX_H_
