// A decoded device packet: its case index (0 to 20) and, for case 20, the
// vendor packet. The payloads of cases 0 to 19 are validated by the decoder
// but not kept.
#ifndef VORLIN_HUB_COMMON_PACKET_H_
#define VORLIN_HUB_COMMON_PACKET_H_

#include <array>
#include <cstdint>

namespace vorlin_hub_common {

inline constexpr uint8_t kPacketCaseCount = 21;
inline constexpr uint8_t kVendorPacketCase = 20;
inline constexpr size_t kVendorDataSize = 98;

struct VendorPacket {
  uint8_t tag = 0;
  uint8_t len = 0;  // meaningful bytes at the start of data
  std::array<uint8_t, kVendorDataSize> data{};

  bool operator==(const VendorPacket&) const = default;
};

struct Packet {
  uint8_t case_index = 0;  // 0 .. 20
  VendorPacket vendor;     // meaningful only for kVendorPacketCase

  bool operator==(const Packet&) const = default;
};

}  // namespace vorlin_hub_common

#endif  // VORLIN_HUB_COMMON_PACKET_H_
