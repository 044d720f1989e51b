// Device packets as the devices send them inside PacketEvent: a varint case
// index (0 to 20), the case's payload and one trailer byte. Our packet
// decoder (vorlin_hub_server_interface/src/lib/packet_decoder.h) states the
// forms; this file writes them.
//
// Case 20 is the vendor packet: tag byte, length byte, the varint 98, then
// 98 data bytes of which the first `length` are meaningful. Cases 0 to 19
// carry device data whose content the simulation draws at random, in the
// exact form each case requires. The trailer byte is the XOR of every byte
// before it.
//
// Pure functions (the random generator is the caller's): thread-safe.
#ifndef VHUB_SIM_PACKET_ENCODER_H_
#define VHUB_SIM_PACKET_ENCODER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "vhub_sim/rng.h"
#include "vorlin_hub_common/src/packet.h"

namespace vhub_sim {

using vorlin_hub_common::kPacketCaseCount;
using vorlin_hub_common::kVendorDataSize;
using vorlin_hub_common::kVendorPacketCase;

// A vendor packet with `tag` and the first 98 bytes of `data` (zero-filled
// when shorter; the length byte is their count).
std::string encode_vendor_packet(uint8_t tag, std::string_view data);

// A packet of `case_index` (below kPacketCaseCount) with a random payload.
std::string encode_random_packet(uint32_t case_index, Rng& rng);

}  // namespace vhub_sim

#endif  // VHUB_SIM_PACKET_ENCODER_H_
