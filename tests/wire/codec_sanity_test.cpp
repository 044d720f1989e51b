// Hand-checked bytes of the message codec: the forms that matter most on
// the wire, and the failure texts with their paths.
#include <gtest/gtest.h>

#include <string>

#include "vorlin_hub_server_interface/src/message_decoder.h"
#include "vorlin_hub_server_interface/src/message_encoder.h"

namespace vorlin::service_interface {
namespace {

// Narrows each int to a char, so bytes above 0x7F such as 0xFF can be written as plain numbers in
// the expectations below.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A default Device encodes to nothing. A sub-message that is present but empty still writes its
// key and a zero length, so presence survives on the wire.
TEST(MessageCodec, EncodingForms) {
  EXPECT_EQ(encode_to_string(Device{}), "");
  DeviceRequest wrapped;
  wrapped.device.emplace();
  EXPECT_EQ(encode_to_string(wrapped), bytes({0x0A, 0x00}));

  // Three present but empty sub-messages give three key and zero-length pairs in field order: keys
  // 0x0A, 0x12 and 0x1A are fields 1, 2 and 3 with wire type 2.
  ZeroRequest zero;
  zero.device.emplace();
  zero.translation.emplace();
  zero.target.emplace();
  EXPECT_EQ(encode_to_string(zero), bytes({0x0A, 0x00, 0x12, 0x00, 0x1A, 0x00}));

  // -1 takes the longest varint form, ten bytes: nine 0xFF bytes and a final 0x01. These are the
  // 64 bits of its sign-extended value, seven bits per byte.
  Device negative;
  negative.transport = -1;
  EXPECT_EQ(encode_to_string(negative),
            bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));

  // Negative zero is omitted like positive zero, so only y = 1.0f is written. The nested length 5
  // is key 0x15 (field 2, 32-bit) plus the four little-endian bytes 00 00 80 3F.
  ZeroRequest floats;
  floats.translation = Vector3{-0.0f, 1.0f, 0.0f};
  EXPECT_EQ(encode_to_string(floats),
            bytes({0x12, 0x05, 0x15, 0x00, 0x00, 0x80, 0x3F}));

  // Entries are written in vector order, each as field 1 with wire type 2. Key 0 with a default
  // value omits both halves, leaving 0x0A 0x00. For key 5 the value holds name 'a' (3 bytes),
  // field 2 = 1 (2 bytes) and packed features {0} (3 bytes); the zero third field is omitted. That
  // value is 8 bytes, so the entry is 2 + 2 + 8 = 12 = 0x0C.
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
  // The device length 0x0D covers 2 + 9 + 2 bytes. The unknown fixed64 key 0x49 is skipped by its
  // 8 data bytes, not by reading a varint. Repeating capabilities keeps the later value.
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
  // The entry carries key 7 and, in field 2, an accessory whose features arrive as two unpacked
  // varints (key 0x20). Each one appends, giving size 2.
  ASSERT_TRUE(decode(bytes({0x0A, 0x0A, 0x08, 0x07, 0x12, 0x06, 0x0A, 0x04,
                            0x20, 0x00, 0x20, 0x00}),
                     map, failure))
      << failure.text();
  ASSERT_EQ(map.accessory_map.size(), 1u);
  EXPECT_EQ(map.accessory_map[0].first, 7u);
  EXPECT_EQ(map.accessory_map[0].second.accessory->features.size(), 2u);

  Event event;
  // The device event is set even though its body leaves kind unset, so the oneof inside stays
  // monostate rather than the event being dropped.
  ASSERT_TRUE(decode(bytes({0x0A, 0x04, 0x2A, 0x00, 0x30, 0x01}), event, failure));
  ASSERT_TRUE(std::holds_alternative<DeviceEvent>(event.event));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(
      std::get<DeviceEvent>(event.event).kind));
}

TEST(MessageCodec, FailureTexts) {
  // Each input is decoded as a DeviceListReply. The path part names every message and field open
  // at the fault, outermost first. Traces: a lone 0x80 is an unfinished varint, reported as
  // invalid varint rather than underflow. Ten 0xFF bytes still have the continuation bit set after
  // 64 bits. Five 0x80 bytes then 0x01 give the key 1 << 35 = 34359738368, which is too large for
  // a key. The 1-byte device cannot hold the name's length byte, so its delimited length is
  // exceeded.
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
  // A fresh output and failure for every case keep one case's partial state or path out of the
  // next.
  for (const Case& c : cases) {
    DeviceListReply out;
    DecodeFailure failure;
    EXPECT_FALSE(decode(c.in, out, failure));
    EXPECT_EQ(failure.text(), c.text);
  }
  // Nested groups beyond the depth limit.
  std::string deep;
  // No group is ever closed, so nesting keeps growing until the limit stops it, before the end of
  // input is reached.
  for (int i = 0; i < 101; ++i) deep.push_back(0x1B);  // start group 3
  Event out;
  DecodeFailure failure;
  EXPECT_FALSE(decode(deep, out, failure));
  EXPECT_EQ(failure.text(), "failed to decode Protobuf message: recursion limit reached");
}

// Failures deep inside messages: each reason with the path of message and
// field names that leads to it, outermost first. Undefined fields add no
// name; a map entry adds none of its own.
template <typename Message>
std::string failure_text(const std::string& in) {
  Message out;
  DecodeFailure failure;
  // "(decoded)" turns an unexpected success into a readable mismatch against the expected text.
  if (decode(in, out, failure)) return "(decoded)";
  return failure.text();
}

TEST(MessageCodec, FailurePaths) {
  // The length byte 100 covers exactly the 100 start-group bytes that follow. 0x4B is field 9 with
  // wire type 3.
  std::string deep_device = bytes({0x0A, 100});  // a device of 100 groups
  deep_device.append(100, '\x4B');                // (undefined field 9)
  const std::string prefix = "failed to decode Protobuf message: ";
  struct Case {
    // A function pointer picks the root message type, so one table can mix roots while all cases
    // share one prefix.
    std::string (*decode_as)(const std::string&);
    std::string in;
    std::string text;
  } cases[] = {
      {failure_text<Event>, bytes({0x0A, 0x08, 0x1A, 0x06, 0x1A, 0x04, 0x0A, 0x02, 0x08, 0x00}),
       "Event.device_event: DeviceEvent.tracking_event: TrackingEvent.pose: "
       "Pose.rotation: Matrix3x3.m11: invalid wire type: Varint (expected ThirtyTwoBit)"},
      {failure_text<Event>, bytes({0x08, 0x01}),
       "Event.device_event: invalid wire type: Varint (expected LengthDelimited)"},
      // A float whose 4 bytes are not all there.
      {failure_text<Event>, bytes({0x0A, 0x05, 0x1A, 0x03, 0x25, 0x00, 0x00}),
       "Event.device_event: DeviceEvent.tracking_event: TrackingEvent.distance: "
       "buffer underflow"},
      // An undefined fixed64 field cut short.
      {failure_text<Event>, bytes({0x0A, 0x07, 0x3A, 0x05, 0x11, 0x00, 0x00, 0x00, 0x00}),
       "Event.device_event: DeviceEvent.packet_event: buffer underflow"},
      // A string running past the end of its message.
      {failure_text<Event>, bytes({0x12, 0x02, 0x0A, 0x05, 'a', 'b', 'c', 'd', 'e'}),
       "Event.dongle_pairing_result: delimited length exceeded"},
      {failure_text<AccessoryMapReply>, bytes({0x0A, 0x03, 0x12, 0x01, 0x0F}),
       "AccessoryMapReply.accessory_map: invalid wire type value: 7"},
      {failure_text<AccessoryMapReply>, bytes({0x0A, 0x09, 0x09, 0, 0, 0, 0, 0, 0, 0, 0}),
       "AccessoryMapReply.accessory_map: invalid wire type: SixtyFourBit (expected Varint)"},
      {failure_text<AccessoryMapReply>,
       bytes({0x0A, 0x07, 0x12, 0x05, 0x0A, 0x03, 0x0A, 0x01, 0xC0}),
       "AccessoryMapReply.accessory_map: AccessoryStatus.accessory: AccessoryInfo.name: "
       "invalid string value: data is not UTF-8 encoded"},
      // Packed features whose last varint runs past the packed length.
      {failure_text<AccessoryMapReply>,
       bytes({0x0A, 0x08, 0x12, 0x06, 0x0A, 0x04, 0x22, 0x01, 0x80, 0x01}),
       "AccessoryMapReply.accessory_map: AccessoryStatus.accessory: AccessoryInfo.features: "
       "delimited length exceeded"},
      {failure_text<AccessoryMapReply>,
       bytes({0x0A, 0x0B, 0x12, 0x09, 0x0A, 0x07, 0x25, 0, 0, 0, 0, 0x10, 0x01}),
       "AccessoryMapReply.accessory_map: AccessoryStatus.accessory: AccessoryInfo.features: "
       "invalid wire type: ThirtyTwoBit (expected Varint)"},
      {failure_text<ScreenInfoReply>, bytes({0x12, 0x06, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}),
       "ScreenInfoReply.bounds: invalid key value: 34359738368"},
      {failure_text<ScreenInfoReply>, bytes({0x12, 0x04, 0x0A, 0x02, 0x00, 0x00}),
       "ScreenInfoReply.bounds: ScreenBounds.tl: invalid tag value: 0"},
      // A varint beyond 64 bits.
      {failure_text<ReadRegisterReply>,
       bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}),
       "ReadRegisterReply.data: invalid varint"},
      {failure_text<GetShotDelayReply>, bytes({0x08, 0x80}),
       "GetShotDelayReply.delay_ms: invalid varint"},
      // The device is level 1, its groups levels 2 to 101.
      {failure_text<DeviceListReply>, deep_device,
       "DeviceListReply.device_list: recursion limit reached"},
      {failure_text<EmptyMessage>, bytes({0x0C}), "unexpected end group tag"},
      {failure_text<EmptyMessage>, bytes({0x1B, 0x24}), "unexpected end group tag"},
  };
  // Compares the whole text, so both the reason and every path name must match.
  for (const Case& c : cases) {
    EXPECT_EQ(c.decode_as(c.in), prefix + c.text);
  }
}

}  // namespace
}  // namespace vorlin::service_interface
