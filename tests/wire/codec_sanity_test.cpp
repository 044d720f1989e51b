// Hand-checked bytes of the message codec: the forms that matter most on
// the wire, and the failure texts with their paths.
#include <gtest/gtest.h>

#include <string>

#include "vorlin_hub_server_interface/src/message_decoder.h"
#include "vorlin_hub_server_interface/src/message_encoder.h"

namespace vorlin::service_interface {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(MessageCodec, EncodingForms) {
  EXPECT_EQ(encode_to_string(Device{}), "");
  DeviceRequest wrapped;
  wrapped.device.emplace();
  EXPECT_EQ(encode_to_string(wrapped), bytes({0x0A, 0x00}));

  ZeroRequest zero;
  zero.device.emplace();
  zero.translation.emplace();
  zero.target.emplace();
  EXPECT_EQ(encode_to_string(zero), bytes({0x0A, 0x00, 0x12, 0x00, 0x1A, 0x00}));

  Device negative;
  negative.transport = -1;
  EXPECT_EQ(encode_to_string(negative),
            bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));

  ZeroRequest floats;
  floats.translation = Vector3{-0.0f, 1.0f, 0.0f};
  EXPECT_EQ(encode_to_string(floats),
            bytes({0x12, 0x05, 0x15, 0x00, 0x00, 0x80, 0x3F}));

  UpdateAccessoryInfoMapRequest map;
  map.accessory_info_map.push_back({0, AccessoryInfo{}});
  map.accessory_info_map.push_back({5, AccessoryInfo{"a", 1, 0, {0}}});
  EXPECT_EQ(encode_to_string(map),
            bytes({0x0A, 0x00,                                  // empty entry
                   0x0A, 0x0C, 0x08, 0x05, 0x12, 0x08,          // key 5, value
                   0x0A, 0x01, 'a', 0x10, 0x01, 0x22, 0x01, 0x00}));
}

TEST(MessageCodec, DecodingRules) {
  DecodeFailure failure;
  // Unknown fields of every wire type are skipped, also nested; the last
  // scalar wins; features unpacked and packed.
  DeviceListReply list;
  ASSERT_TRUE(decode(bytes({0x10, 0x05,                 // unknown field 2
                            0x0A, 0x0D,                 // a device:
                            0x20, 0x01,                 //   capabilities 1
                            0x49, 1, 2, 3, 4, 5, 6, 7, 8,  // unknown fixed64
                            0x20, 0x02}),               //   capabilities 2
                     list, failure))
      << failure.text();
  ASSERT_EQ(list.device_list.size(), 1u);
  EXPECT_EQ(list.device_list[0].capabilities, 2u);

  AccessoryMapReply map;
  ASSERT_TRUE(decode(bytes({0x0A, 0x0A, 0x08, 0x07, 0x12, 0x06, 0x0A, 0x04,
                            0x20, 0x00, 0x20, 0x00}),
                     map, failure))
      << failure.text();
  ASSERT_EQ(map.accessory_map.size(), 1u);
  EXPECT_EQ(map.accessory_map[0].first, 7u);
  EXPECT_EQ(map.accessory_map[0].second.accessory->features.size(), 2u);

  Event event;
  ASSERT_TRUE(decode(bytes({0x0A, 0x04, 0x2A, 0x00, 0x30, 0x01}), event, failure));
  ASSERT_TRUE(std::holds_alternative<DeviceEvent>(event.event));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(
      std::get<DeviceEvent>(event.event).kind));
}

TEST(MessageCodec, FailureTexts) {
  struct Case {
    std::string in;
    const char* text;
  } cases[] = {
      {bytes({0x0A, 0x03, 0x42, 0x01, 0xFF}),
       "failed to decode Protobuf message: DeviceListReply.device_list: "
       "Device.name: invalid string value: data is not UTF-8 encoded"},
      {bytes({0x0A, 0x02, 0x20, 0x80}),
       "failed to decode Protobuf message: DeviceListReply.device_list: "
       "Device.capabilities: invalid varint"},
      {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       "failed to decode Protobuf message: invalid varint"},
      {bytes({0x0A, 0x02, 0x22, 0x00}),
       "failed to decode Protobuf message: DeviceListReply.device_list: "
       "Device.capabilities: invalid wire type: LengthDelimited (expected Varint)"},
      {bytes({0x00}), "failed to decode Protobuf message: invalid tag value: 0"},
      {bytes({0x0E}), "failed to decode Protobuf message: invalid wire type value: 6"},
      {bytes({0x0A, 0x05}), "failed to decode Protobuf message: "
                            "DeviceListReply.device_list: buffer underflow"},
      {bytes({0x0A, 0x01, 0x42, 0x00}),
       "failed to decode Protobuf message: DeviceListReply.device_list: "
       "delimited length exceeded"},
      {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}),
       "failed to decode Protobuf message: invalid key value: 34359738368"},
  };
  for (const Case& c : cases) {
    DeviceListReply out;
    DecodeFailure failure;
    EXPECT_FALSE(decode(c.in, out, failure));
    EXPECT_EQ(failure.text(), c.text);
  }
  // Nested groups beyond the depth limit.
  std::string deep;
  for (int i = 0; i < 101; ++i) deep.push_back(0x1B);  // start group 3
  Event out;
  DecodeFailure failure;
  EXPECT_FALSE(decode(deep, out, failure));
  EXPECT_EQ(failure.text(), "failed to decode Protobuf message: recursion limit reached");
}

}  // namespace
}  // namespace vorlin::service_interface
