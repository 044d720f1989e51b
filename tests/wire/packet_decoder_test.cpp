// The device packet decoder.
#include "vorlin_hub_server_interface/src/lib/packet_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlin::service_interface {
namespace {

using namespace std::string_literals;
using vorlin_hub_common::Packet;
using vorlin_hub_common::VendorPacket;

// Fillers in the widest form of each field, so that reading a field in the
// wrong form (a varint as a raw byte, a raw byte as a varint) changes the
// length read and shows up.
const std::string kByte = "\xFF"s;
// Float bits are read raw, so four bytes, whatever their value.
const std::string kF32 = "\xFF\xFF\xFF\xFF"s;
const std::string kU16 = "\xFF\xFF\x03"s;          // 0xFFFF
const std::string kU32 = "\xFF\xFF\xFF\xFF\x0F"s;  // 0xFFFFFFFF
// Closes every packet. Its value is not checked, as case 8 accepts both 0x00 and 0xFF there.
const std::string kTrailer = "\x07"s;

std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Exactly 98 bytes, the only vendor data length the decoder accepts. Each byte differs from the
// others, so a shifted or lost byte changes the compared data.
std::string vendor_data() {
  std::string data;
  for (int i = 0; i < 98; ++i) data += static_cast<char>(0x80 + i);
  return data;
}

// Expects failure and returns the error. On an unexpected success the check fails and a default
// error is returned.
PacketDecodeError decode_error(const std::string& bytes) {
  PacketDecodeError error;
  EXPECT_FALSE(decode_packet(bytes, &error)) << testing::PrintToString(bytes);
  return error;
}

// `bytes` decodes as `case_index`, with the same result when more bytes
// follow, and every shorter prefix fails by ending early: the decoder reads
// exactly these bytes.
void expect_exact_packet(const std::string& bytes, int case_index) {
  SCOPED_TRACE(testing::PrintToString(bytes));
  const auto packet = decode_packet(bytes);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->case_index, case_index);
  if (case_index != vorlin_hub_common::kVendorPacketCase) {
    EXPECT_EQ(packet->vendor, VendorPacket{});
  }
  // Appending bytes must not change the packet, which shows decoding stops at the trailer.
  EXPECT_EQ(decode_packet(bytes + "\x00\xFF\x80"s), packet);
  // Starts at n = 0, so empty input must also report kEndsEarly.
  for (size_t n = 0; n < bytes.size(); ++n) {
    PacketDecodeError error;
    ASSERT_FALSE(decode_packet(bytes.substr(0, n), &error)) << "prefix " << n;
    EXPECT_EQ(error.fault, PacketFault::kEndsEarly) << "prefix " << n;
  }
}

// The case index goes first as one byte, which is a one-byte varint since every index is below
// 128. Then come the payload and the trailer.
TEST(PacketDecoder, EveryCaseReadsExactlyItsPayload) {
  struct Case {
    int index;
    std::string payload;
  };
  // An object record is 3 u16 values and 11 raw bytes. Case 9 carries 32 of them after a u32, and
  // a point list is 32 u16 values.
  const std::string object_record = rep(kU16, 3) + rep(kByte, 11);
  const std::string point_list = rep(kU16, 2 * 16);
  const Case cases[] = {
      {0, "\x01"s + rep(kByte, 3)},
      {1, "\x01"s + rep(kByte, 2)},
      {2, rep(kByte, 3)},
      {3, "\x02"s + kU16 + rep(kF32, 6)},
      {4, "\x06"s},
      {5, "\x04"s + rep(kF32, 14)},
      {6, "\x01"s},
      {7, "\x00"s + rep(kByte, 6)},
      {7, "\x01"s + kU16},
      {8, ""},
      {9, kU32 + rep(object_record, 2 * 16)},
      {10, point_list + point_list},
      {11, point_list},
      {12, kU32 + rep(kF32, 3 + 3)},
      {13, kU32},
      {14, "\x15\x02"s},
      {14, "\x16"s + kByte + "\x02"s},  // only case 22 carries a byte
      {14, "\x17\x02"s},
      {15, ""},
      {16, ""},
      {17, "\x01"s},
      {18, ""},
      {19, rep(kU16, 3 + 3)},
      {20, "\xAB\x03\x62"s + vendor_data()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // Every case gets the same trailer, so any misread length lands the trailer check on the wrong
    // byte.
    expect_exact_packet(static_cast<char>(c.index) + c.payload + kTrailer,
                        c.index);
  }
}

TEST(PacketDecoder, PacketValueCases) {
  const std::string payloads[7] = {
      kByte,
      kByte,
      kU16 + rep(kF32, 6),
      rep(kF32, 3),
      rep(kF32, 9 + 5),
      rep(kF32, 9 + 5),
      rep(kF32, 9 + 3),
  };
  // Cases 3 and 5 share one value selector 0 to 6, and each selector picks its payload from the
  // table. Selector 2 with case 3 and selector 4 with case 5 match the payloads used in the test
  // above.
  for (int outer : {3, 5}) {
    for (int value = 0; value < 7; ++value) {
      SCOPED_TRACE(value);
      const std::string head{static_cast<char>(outer),
                             static_cast<char>(value)};
      expect_exact_packet(head + payloads[value] + kTrailer, outer);
    }
  }
}

TEST(PacketDecoder, VendorPacketKeepsTagLengthAndAllData) {
  const std::string data = vendor_data();
  // The tag 0xAB and the 3 are kept as read, and all 98 data bytes are copied into the fixed
  // array.
  VendorPacket expected{0xAB, 3, {}};
  for (size_t i = 0; i < data.size(); ++i) expected.data[i] = data[i];

  const auto packet = decode_packet("\x14\xAB\x03\x62"s + data + kTrailer);
  ASSERT_TRUE(packet);
  EXPECT_EQ(*packet, (Packet{20, expected}));

  // The length varint may take up to 10 bytes.
  const std::string long_98 = "\xE2"s + rep("\x80"s, 8) + "\x00"s;
  EXPECT_EQ(decode_packet("\x14\xAB\x03"s + long_98 + data + kTrailer), packet);
}

TEST(PacketDecoder, CaseEightAndTrailer) {
  // Case 8 has no payload, so the byte after the index is the trailer. When it is missing, the
  // fault is placed at byte 1.
  EXPECT_EQ(decode_packet("\x08\x00"s), (Packet{8, {}}));
  EXPECT_EQ(decode_packet("\x08\x00\xFF"s), (Packet{8, {}}));
  EXPECT_EQ(decode_error("\x08"s).message(),
            "packet ends early: trailer byte at byte 1");
}

// Each selector accepts N - 1 and refuses N.
TEST(PacketDecoder, SelectorRanges) {
  struct Site {
    const char* what;
    std::string head;  // bytes before the selector
    uint32_t count;
    std::string tail;  // completes the packet after selector count - 1
  };
  // The selector sits at offset head.size(), which the message reports. The case index allows 21
  // values (0 to 20). Case 14 has 24 selectors, and after 0x0E 0x00 a second selector has 3.
  const Site sites[] = {
      {"case index", "", 21, "\xAB\x03\x62"s + vendor_data() + kTrailer},
      {"selector", "\x00"s, 2, rep(kByte, 3) + kTrailer},
      {"selector", "\x01"s, 2, rep(kByte, 2) + kTrailer},
      {"selector", "\x03"s, 7, rep(kF32, 12) + kTrailer},
      {"selector", "\x04"s, 7, kTrailer},
      {"selector", "\x05"s, 7, rep(kF32, 12) + kTrailer},
      {"selector", "\x06"s, 2, kTrailer},
      {"selector", "\x07"s, 2, kU16 + kTrailer},
      {"selector", "\x0E"s, 24, "\x00"s + kTrailer},
      {"selector", "\x0E\x00"s, 3, kTrailer},
      {"selector", "\x11"s, 2, kTrailer},
  };
  for (const Site& s : sites) {
    SCOPED_TRACE(testing::PrintToString(s.head));
    // count - 1 is the highest accepted value, so the same tail must complete the packet.
    EXPECT_TRUE(
        decode_packet(s.head + static_cast<char>(s.count - 1) + s.tail));
    const std::string n = std::to_string(s.count);
    EXPECT_EQ(
        decode_error(s.head + static_cast<char>(s.count) + s.tail).message(),
        std::string(s.what) + " " + n + " out of range for " + n +
            " cases at byte " + std::to_string(s.head.size()));
  }
}

TEST(PacketDecoder, RefusalsNameTheFault) {
  struct Case {
    std::string bytes;
    std::string message;
  };
  const std::string vendor = "\x14\xAB\x03"s;
  // Offsets trace the layout: for case 12, the u32 fills bytes 1 to 5 and five floats fill bytes 6
  // to 25, so two bytes at 26 cannot hold a float. A u16 varint takes at most 3 bytes with a last
  // byte up to 3, a u32 5 bytes up to 15, and the vendor length 10 bytes up to 1. Nine 0x80 bytes
  // then 0x01 give 1 << 63 = 9223372036854775808.
  const Case cases[] = {
      {"", "packet ends early: case index at byte 0"},
      {"\x0D\xFF"s, "packet ends early: u32 at byte 1"},
      {"\x0C"s + kU32 + rep(kF32, 5) + "\xFF\xFF"s,
       "packet ends early: f32 at byte 26"},
      {vendor + "\x62"s + vendor_data().substr(1),
       "packet ends early: vendor data at byte 4"},
      // Values are read as varints, not bytes.
      {"\x06\x80\x01"s + kTrailer,
       "selector 128 out of range for 2 cases at byte 1"},
      {"\xFF\xFF\xFF\xFF\x0F"s,
       "case index 4294967295 out of range for 21 cases at byte 0"},
      // Varint byte limits and last-byte limits.
      {"\x13\xFF\xFF\x04"s,
       "varint too large: u16 at byte 1 has last byte 4, at most 3"},
      {"\x13\x80\x80\x80\x00"s,
       "varint too long: u16 at byte 1 continues past byte 3"},
      {"\x0D\xFF\xFF\xFF\xFF\x10"s,
       "varint too large: u32 at byte 1 has last byte 16, at most 15"},
      {"\x0D\x80\x80\x80\x80\x80\x00"s,
       "varint too long: u32 at byte 1 continues past byte 5"},
      {"\x80\x80\x80\x80\x10"s,
       "varint too large: case index at byte 0 has last byte 16, at most 15"},
      {vendor + rep("\x80"s, 9) + "\x02"s,
       "varint too large: vendor data length at byte 3 has last byte 2, at "
       "most 1"},
      {vendor + rep("\x80"s, 10) + "\x00"s,
       "varint too long: vendor data length at byte 3 continues past byte 10"},
      // The vendor data length must be 98, whatever its form.
      {vendor + "\x61"s + vendor_data() + kTrailer,
       "vendor data length 97, expected 98 at byte 3"},
      {vendor + "\x63"s + vendor_data() + "\x00"s + kTrailer,
       "vendor data length 99, expected 98 at byte 3"},
      {vendor + rep("\x80"s, 9) + "\x01"s,
       "vendor data length 9223372036854775808, expected 98 at byte 3"},
  };
  for (const Case& c : cases) {
    PacketDecodeError error = decode_error(c.bytes);
    EXPECT_EQ(error.message(), c.message);
    // A fault other than the input's end is found whatever follows.
    if (error.fault != PacketFault::kEndsEarly) {
      // Padding with 200 zero bytes must yield an equal error, with the same fault and position,
      // so these faults do not depend on the input's end.
      EXPECT_EQ(decode_error(c.bytes + rep("\x00"s, 200)), error);
    }
  }
}

}  // namespace
}  // namespace vorlin::service_interface
