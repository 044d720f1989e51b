// The device packet decoder: the raw bytes of a PacketEvent to a Packet.
//
// A packet is a u32 varint case index (0 to 20), the case's payload and one
// trailer byte; bytes after the trailer byte are ignored. Every payload is
// read and checked for form (lengths, varint limits, selector ranges), but
// only the case index and, for case 20, the vendor packet are kept.
//
// Primitive forms:
//   u16       varint, 7 bits per byte, low group first; at most 3 bytes, the
//             third at most 3
//   u32       varint; at most 5 bytes, the fifth at most 15
//   u64       varint; at most 10 bytes, the tenth at most 1 (only the vendor
//             data length, which must equal 98)
//   f32       4 raw bytes
//   selector  a u32 from 0 to N-1
// A varint may use more bytes than its value needs, within its limit.
//
// Decoding reads the input strictly front to back and never reads past its
// end, allocates nothing and keeps no state: thread-safe. A packet that
// decodes still decodes, to the same value, with any bytes appended; a
// packet that fails other than by ending early fails in the same way with
// any bytes appended.
#ifndef VORLIN_SERVICE_INTERFACE_PACKET_DECODER_H_
#define VORLIN_SERVICE_INTERFACE_PACKET_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vorlin_hub_common/src/packet.h"

namespace vorlin::service_interface {

enum class PacketFault : uint8_t {
  kEndsEarly,       // the input ends inside `item`
  kVarintTooLong,   // `item` continues past its last allowed byte (`limit`)
  kVarintLastByte,  // the last allowed byte of `item` is `value` > `limit`
  kOutOfRange,      // `item` is `value`, not below `limit` (the case count)
  kVendorLength,    // the vendor data length is `value`, not 98
};

// Why a packet did not decode. `item` names what was being read (a static
// string such as "u16", "selector", "case index", "trailer byte");
// `offset` is where it starts in the input.
struct PacketDecodeError {
  PacketFault fault = PacketFault::kEndsEarly;
  const char* item = "";
  size_t offset = 0;
  uint64_t value = 0;
  uint64_t limit = 0;

  // One line for an error report, e.g.
  //   "packet ends early: trailer byte at byte 1"
  //   "selector 7 out of range for 7 cases at byte 1"
  //   "vendor data length 97, expected 98 at byte 3"
  std::string message() const;

  bool operator==(const PacketDecodeError&) const = default;
};

// Decodes `bytes`. On failure returns nullopt and, when `error` is not
// null, stores the reason there. In the result, `vendor` is zero unless
// `case_index` is 20.
std::optional<vorlin_hub_common::Packet> decode_packet(
    std::string_view bytes, PacketDecodeError* error = nullptr);

}  // namespace vorlin::service_interface

#endif  // VORLIN_SERVICE_INTERFACE_PACKET_DECODER_H_
