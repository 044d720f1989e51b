// The value encoding: exact bytes of encoded values and the exact text of
// every decoding failure.
#include "vorc/boundary/value_codec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "vorc/boundary/arguments.h"
#include "vorc/src/ffi_common/records.h"

namespace vorc {
namespace {

using Bytes = std::vector<uint8_t>;
using ffi_common::Device;

// Copies the test bytes into a library-owned ByteBuffer, so each lift reads a buffer of its own
// and the vector can go out of scope independently.
ByteBuffer buffer_of(const Bytes& bytes) {
  return copy_bytes(bytes.data(), bytes.size());
}

// Takes the buffer by value and copies its bytes out before handing it to release_checked, so the
// returned vector stays valid and each lowered buffer is consumed exactly once.
Bytes bytes_of(ByteBuffer b) {
  Bytes out(b.data, b.data + b.len);
  release_checked(b);
  return out;
}

// The text of the failure that lifting `bytes` as a T gives, or "" if it
// lifts.
template <typename T>
std::string lift_failure(const Bytes& bytes) {
  // The argument name "x" is the one the expected prefix below carries. A lift that succeeds falls
  // through to the empty string, which the cases use to mean no failure.
  ArgBuffer arg(buffer_of(bytes));
  try {
    arg.lift<T>("x");
  } catch (const InternalFailure& e) {
    std::string text = e.what();
    const std::string prefix = "Failed to convert arg 'x':\n";
    // rfind(prefix, 0) == 0 tests that the text starts with the prefix. A text without it is
    // reported, but it is still cut by the prefix's length.
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    return text.substr(prefix.size());
  }
  return "";
}

// The offsets that DecodingFailures patches follow from this layout. uuid is 0..9 and transport
// 10..13. capabilities is 14 and the firmware option tag 15. events_transport is 26..29,
// events_connected 30 and product_id 31. name's count is 32..35, with 'A' at 36.
const Bytes kDeviceExample = {
    0, 0, 0, 6, 1, 2, 3, 4, 5, 6,     // uuid
    0, 0, 0, 1,                       // transport Usb
    3,                                // capabilities
    1, 0, 0, 0, 3, 0, 1, 0, 2, 0, 3,  // firmware 1.2.3
    0, 0, 0, 2,                       // events_transport Bluetooth
    1,                                // events_connected
    0,                                // product_id absent
    0, 0, 0, 1, 'A'};                 // name

Device device_example() {
  Device d;
  d.uuid = {1, 2, 3, 4, 5, 6};
  d.transport = ffi_common::Transport::Usb;
  d.capabilities = 3;
  d.firmware_version = std::vector<uint16_t>{1, 2, 3};
  d.events_transport = ffi_common::EventsTransport::Bluetooth;
  d.events_connected = true;
  d.name = "A";
  return d;
}

// Checks both directions: lowering the example gives exactly these bytes, and lifting those bytes
// gives back an equal Device.
TEST(ValueCodec, DeviceEncodesToTheDocumentedBytes) {
  EXPECT_EQ(bytes_of(lower(device_example())), kDeviceExample);
  ArgBuffer arg(buffer_of(kDeviceExample));
  EXPECT_EQ(arg.lift<Device>("device"), device_example());
}

// Counts are 4-byte big-endian, an absent optional is a single zero tag byte, and integers and
// enum variant numbers are written big-endian.
TEST(ValueCodec, SmallValues) {
  EXPECT_EQ(bytes_of(lower(std::string())), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(bytes_of(lower(std::optional<uint16_t>())), (Bytes{0}));
  EXPECT_EQ(bytes_of(lower(std::vector<uint16_t>())), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(bytes_of(lower(std::vector<uint16_t>{0x0102, 0xA0B0})),
            (Bytes{0, 0, 0, 2, 1, 2, 0xA0, 0xB0}));
  EXPECT_EQ(bytes_of(lower(uint64_t{0x0102030405060708})),
            (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(bytes_of(lower(ffi_common::EventsTransport::Bluetooth)),
            (Bytes{0, 0, 0, 2}));
  // Enum with payload: variant number from 1, then the payload.
  ffi_common::PacketData vendor =
      ffi_common::VendorEventPacketData{3, Bytes{9}};
  EXPECT_EQ(bytes_of(lower(vendor)), (Bytes{0, 0, 0, 2, 3, 0, 0, 0, 1, 9}));
  // A default PacketData writes variant number 1 and no payload bytes after it.
  EXPECT_EQ(bytes_of(lower(ffi_common::PacketData{})), (Bytes{0, 0, 0, 1}));
}

// The patterns include -0.0, NaNs with payloads and either sign, the smallest subnormal and
// infinity. Each must be written big-endian bit for bit and lift back to the same bits, so neither
// direction may normalise a NaN or drop a sign.
TEST(ValueCodec, FloatBitPatternsSurvive) {
  for (uint32_t bits : {0x80000000u, 0x7FC00001u, 0xFFBADBADu, 0x00000001u,
                        0x7F800000u}) {
    Bytes encoded = bytes_of(lower(std::bit_cast<float>(bits)));
    EXPECT_EQ(encoded, (Bytes{uint8_t(bits >> 24), uint8_t(bits >> 16),
                              uint8_t(bits >> 8), uint8_t(bits)}));
    ArgBuffer arg(buffer_of(encoded));
    EXPECT_EQ(std::bit_cast<uint32_t>(arg.lift<float>("f")), bits);
  }
}

TEST(ValueCodec, DecodingFailures) {
  // Each variant changes one field of the valid example, so the failure names that field's check.
  // For example, index 13 is transport's low byte, 30 is events_connected and 15 is the firmware
  // option tag.
  Bytes junk = kDeviceExample;
  junk.push_back(0);
  Bytes bad_transport = kDeviceExample;
  bad_transport[13] = 4;
  Bytes zero_transport = kDeviceExample;
  zero_transport[13] = 0;
  Bytes negative_transport = kDeviceExample;
  // Setting all four transport bytes to 0xFF reads as the signed 32-bit value -1, and the message
  // reports it signed.
  std::memset(&negative_transport[10], 0xFF, 4);
  Bytes bad_bool = kDeviceExample;
  bad_bool[30] = 2;
  Bytes bad_option = kDeviceExample;
  bad_option[15] = 2;
  Bytes bad_events_transport = kDeviceExample;
  bad_events_transport[29] = 3;
  Bytes short_name = kDeviceExample;
  short_name.pop_back();

  // A count larger than what remains does not fail up front. Elements are read until the buffer
  // runs out, so the failure names the element's size: 2 for u16 and 1 for a byte.
  struct Case {
    const char* what;
    std::string failure;
    std::string expected;
  } cases[] = {
      {"empty record", lift_failure<Device>({}),
       "not enough bytes remaining in buffer (0 < 4)"},
      {"one byte too many", lift_failure<Device>(junk),
       "junk data left in buffer after lifting (count: 1)"},
      {"transport 4", lift_failure<Device>(bad_transport),
       "Invalid Transport enum value: 4"},
      {"transport 0", lift_failure<Device>(zero_transport),
       "Invalid Transport enum value: 0"},
      {"transport -1", lift_failure<Device>(negative_transport),
       "Invalid Transport enum value: -1"},
      {"events transport 3", lift_failure<Device>(bad_events_transport),
       "Invalid EventsTransport enum value: 3"},
      {"bool 2", lift_failure<Device>(bad_bool), "unexpected byte for Boolean"},
      {"option tag 2", lift_failure<Device>(bad_option),
       "unexpected tag byte for Option"},
      {"string shorter than its count", lift_failure<Device>(short_name),
       "not enough bytes remaining in buffer (0 < 1)"},
      {"negative string count",
       lift_failure<std::string>({0x80, 0, 0, 0}),
       "out of range integral type conversion attempted"},
      {"negative list count",
       lift_failure<std::vector<uint16_t>>({0xFF, 0xFF, 0xFF, 0xFF}),
       "out of range integral type conversion attempted"},
      {"count of a million, three elements",
       lift_failure<std::vector<uint16_t>>({0, 0x0F, 0x42, 0x40, 0, 1, 0, 2, 0, 3}),
       "not enough bytes remaining in buffer (0 < 2)"},
      {"bytes count beyond the buffer",
       lift_failure<Bytes>({0, 0x0F, 0x42, 0x40, 1, 2, 3}),
       "not enough bytes remaining in buffer (0 < 1)"},
      {"accessory type 3",
       lift_failure<ffi_common::AccessoryType>({0, 0, 0, 3}),
       "Invalid AccessoryType enum value: 3"},
      {"u32 from 3 bytes", lift_failure<uint32_t>({1, 2, 3}),
       "not enough bytes remaining in buffer (3 < 4)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.failure, c.expected) << c.what;
}

TEST(ValueCodec, Utf8Failures) {
  struct Case {
    Bytes text;
    std::string expected;
  } cases[] = {
      {{'a', 0xC3, 0xA9}, ""},                 // é
      {{0xF0, 0x9F, 0x98, 0x80}, ""},          // 4-byte character
      {{'a', 0xFF}, "invalid utf-8 sequence of 1 bytes from index 1"},
      {{0xC0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{0xED, 0xA0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{'x', 0xE2, 0x82, 'y'}, "invalid utf-8 sequence of 2 bytes from index 1"},
      {{0xF0, 0x9F, 0x98, 'z'}, "invalid utf-8 sequence of 3 bytes from index 0"},
      {{'a', 'b', 0xE2, 0x82}, "incomplete utf-8 byte sequence from index 2"},
      {{0xF4, 0x8F}, "incomplete utf-8 byte sequence from index 0"},
      {{0xF4, 0x90, 0x80, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const Case& c : cases) {
    // Only the last byte of the big-endian count is set, which holds because every text here is
    // shorter than 256 bytes.
    Bytes encoded = {0, 0, 0, uint8_t(c.text.size())};
    encoded.insert(encoded.end(), c.text.begin(), c.text.end());
    EXPECT_EQ(lift_failure<std::string>(encoded), c.expected)
        << "case of " << c.text.size() << " bytes";
  }
}

TEST(ValueCodec, RecordCheckFailureIsNotAnArgumentFailure) {
  uint8_t byte = 0;
  // The declared length exceeds the capacity, so the buffer fails its own check before any field
  // is read. The text is compared whole, so it carries no "Failed to convert arg" prefix, unlike
  // the failures from lift_failure.
  ArgBuffer arg(ByteBuffer{1, 2, &byte});
  try {
    arg.lift<Device>("device");
    FAIL();
  } catch (const InternalFailure& e) {
    EXPECT_STREQ(e.what(), "ByteBuffer length exceeds capacity");
  }
}

}  // namespace
}  // namespace vorc
