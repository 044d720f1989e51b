/*
 * Writes and reads the fixed name field of a Device; name_text builds on name_bytes, which finds
 * where set_name's zero fill begins.
 */
#include "vorlin_hub_common/src/device/device.h"

#include <algorithm>
#include <cstring>

#include "vorlin_hub_common/src/utf8.h"

namespace vorlin_hub_common::device {

void set_name(Device& device, std::string_view text) {
  // Zeroing first clears any longer previous name and keeps name[32] zero, since at most 32 bytes
  // are copied.
  device.name.fill(0);
  size_t n = std::min(text.size(), kMaxNameBytes);
  std::memcpy(device.name.data(), text.data(), n);
}

std::string_view name_bytes(const Device& device) {
  const char* begin = device.name.data();
  const void* zero = std::memchr(begin, 0, device.name.size());
  size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - begin)
                  : device.name.size();
  return std::string_view(begin, n);
}

std::string_view name_text(const Device& device) {
  std::string_view name = name_bytes(device);
  return is_text(name) ? name : std::string_view{};
}

}  // namespace vorlin_hub_common::device
