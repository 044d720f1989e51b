// Base-128 varints, as both protobuf and the device packets write them:
// 7 bits per byte, least significant first, the high bit set on every byte
// but the last. Pure functions.
#ifndef VHUB_SIM_VARINT_H_
#define VHUB_SIM_VARINT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vhub_sim {

inline void put_varint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

inline size_t varint_size(uint64_t value) {
  size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

}  // namespace vhub_sim

#endif  // VHUB_SIM_VARINT_H_
