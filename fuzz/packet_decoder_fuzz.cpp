// Fuzz target for the device packet decoder. Beyond staying within the
// input, a decode must agree with a separate reading of a vendor packet's
// outline, keep nothing for other cases, and not depend on bytes after the
// point where it stopped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "vorlin_hub_server_interface/src/lib/packet_decoder.h"

namespace {

using vorlin::service_interface::decode_packet;
using vorlin::service_interface::PacketDecodeError;
using vorlin::service_interface::PacketFault;
using vorlin_hub_common::Packet;
using vorlin_hub_common::VendorPacket;

// Length of the varint starting at `at`, counted by continuation bits only.
size_t varint_length(const uint8_t* data, size_t size, size_t at) {
  size_t n = 0;
  while (at + n < size && (data[at + n] & 0x80)) ++n;
  return n + 1;
}

// A vendor packet is: case index varint, tag, length byte, data length
// varint, 98 data bytes, trailer.
void check_vendor(const uint8_t* data, size_t size, const VendorPacket& v) {
  const size_t tag_at = varint_length(data, size, 0);
  const size_t data_at = tag_at + 2 + varint_length(data, size, tag_at + 2);
  FUZZ_CHECK(data_at + v.data.size() + 1 <= size);
  FUZZ_CHECK(v.tag == data[tag_at]);
  FUZZ_CHECK(v.len == data[tag_at + 1]);
  for (size_t i = 0; i < v.data.size(); ++i) {
    FUZZ_CHECK(v.data[i] == data[data_at + i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  PacketDecodeError error;
  const auto packet = decode_packet(bytes, &error);

  // Bytes that end, continue or start fields, whatever was being read.
  std::string extended(bytes);
  extended += std::string_view("\x00\xFF\x80\x14\x00", 5);
  PacketDecodeError extended_error;
  const auto extended_packet = decode_packet(extended, &extended_error);

  if (packet) {
    FUZZ_CHECK(extended_packet == packet);
    FUZZ_CHECK(packet->case_index < vorlin_hub_common::kPacketCaseCount);
    if (packet->case_index == vorlin_hub_common::kVendorPacketCase) {
      check_vendor(data, size, packet->vendor);
    } else {
      FUZZ_CHECK(packet->vendor == VendorPacket{});
    }
  } else {
    FUZZ_CHECK(error.offset <= size);
    FUZZ_CHECK(!error.message().empty());
    if (error.fault != PacketFault::kEndsEarly) {
      FUZZ_CHECK(error.offset < size);
      FUZZ_CHECK(!extended_packet && extended_error == error);
    }
  }
  return 0;
}
