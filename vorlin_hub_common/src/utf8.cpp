#include "vorlin_hub_common/src/utf8.h"

namespace vorlin_hub_common {
namespace {

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The range the second byte must lie in, given the first byte of a 3- or
// 4-byte sequence.
bool second_ok(uint8_t first, uint8_t second) {
  switch (first) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return is_continuation(second);
  }
}

}  // namespace

std::optional<Utf8Fault> find_utf8_fault(const uint8_t* data, size_t size) {
  size_t i = 0;
  while (i < size) {
    uint8_t first = data[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    size_t width = 0;
    if (first >= 0xC2 && first <= 0xDF) width = 2;
    else if (first >= 0xE0 && first <= 0xEF) width = 3;
    else if (first >= 0xF0 && first <= 0xF4) width = 4;
    else return Utf8Fault{i, 1};
    // Check each following byte; the fault length is the count of bytes
    // that still formed a valid prefix.
    for (size_t k = 1; k < width; ++k) {
      if (i + k >= size) return Utf8Fault{i, 0};
      uint8_t b = data[i + k];
      bool ok = k == 1 && width > 2 ? second_ok(first, b) : is_continuation(b);
      if (!ok) return Utf8Fault{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

std::string to_valid_utf8(std::string_view text) {
  auto data = reinterpret_cast<const uint8_t*>(text.data());
  auto fault = find_utf8_fault(data, text.size());
  if (!fault) return std::string(text);
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size() + 8);
  size_t at = 0;
  while (fault) {
    out.append(text.substr(at, fault->valid_up_to));
    out.append(kReplacement);
    // A sequence cut off by the end is one maximal subpart: the rest.
    if (fault->invalid_len == 0) return out;
    at += fault->valid_up_to + fault->invalid_len;
    fault = find_utf8_fault(data + at, text.size() - at);
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace vorlin_hub_common
