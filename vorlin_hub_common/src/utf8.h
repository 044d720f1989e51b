// UTF-8 validation with the position and kind of the first fault.
//
// The rules are those of Unicode's well-formed byte sequences: no overlong
// forms, no surrogates, nothing above U+10FFFF. Pure functions; thread-safe.
#ifndef VORLIN_HUB_COMMON_UTF8_H_
#define VORLIN_HUB_COMMON_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlin_hub_common {

struct Utf8Fault {
  size_t valid_up_to;  // bytes before the fault, all valid
  // Length of the invalid sequence (1 to 3); 0 when the text ends inside a
  // character that could still be completed.
  size_t invalid_len;
};

std::optional<Utf8Fault> find_utf8_fault(const uint8_t* data, size_t size);

inline bool is_utf8(std::string_view text) {
  return !find_utf8_fault(reinterpret_cast<const uint8_t*>(text.data()),
                          text.size());
}

// Whether every byte is below 0x80: one pass without branches, the usual
// case of names and texts.
inline bool is_ascii(const uint8_t* data, size_t size) {
  uint8_t high = 0;
  for (size_t i = 0; i < size; ++i) high |= data[i];
  return high < 0x80;
}

// Whether the bytes are valid UTF-8, ASCII first.
inline bool is_text(const uint8_t* data, size_t size) {
  return is_ascii(data, size) || !find_utf8_fault(data, size);
}
inline bool is_text(std::string_view text) {
  return is_text(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// `text` with every ill-formed sequence replaced by U+FFFD, one for each
// maximal subpart (the usual practice), so that the result is valid UTF-8.
std::string to_valid_utf8(std::string_view text);

}  // namespace vorlin_hub_common

#endif  // VORLIN_HUB_COMMON_UTF8_H_
