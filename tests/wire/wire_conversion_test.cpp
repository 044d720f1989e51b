// Conversions between hub messages and domain values, and the requests
// built from domain arguments (checked as encoded bytes).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "vorlin_hub_server_interface/src/lib/accessory_conversion.h"
#include "vorlin_hub_server_interface/src/lib/device_conversion.h"
#include "vorlin_hub_server_interface/src/lib/event_conversion.h"
#include "vorlin_hub_server_interface/src/lib/packet_decoder.h"
#include "vorlin_hub_server_interface/src/lib/reply_value_conversion.h"
#include "vorlin_hub_server_interface/src/lib/request_assembly.h"
#include "vorlin_hub_server_interface/src/lib/screen_conversion.h"
#include "vorlin_hub_server_interface/src/message_decoder.h"
#include "vorlin_hub_server_interface/src/message_encoder.h"

namespace vorlin::service_interface {
namespace {

namespace domain = vorlin_hub_common;
using namespace std::string_literals;
using domain::device::EventsTransport;
using domain::device::Transport;

// Each int is narrowed to char, so values 128 to 255 become single raw bytes. This lets the tests
// write encoded messages and high-bit uuid bytes as plain numbers.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A wire device whose every field is set and already within the domain's
// widths, so that it survives the round trip unchanged.
Device full_wire_device() {
  Device d;
  d.uuid = bytes({1, 2, 3, 4, 5, 6});
  d.transport = kTransportUdpMux;
  d.firmware_version = FirmwareVersion{7, 8, 9};
  d.capabilities = 0xA5;
  d.events_transport = kEventsBluetooth;
  d.events_connected = true;
  d.product_id = 0xBEEF;
  // The name ends in a two-byte UTF-8 character. This puts a multi-byte sequence in the name,
  // which the cut-name check in the Out test relies on.
  d.name = "scope \xC3\xA9";
  return d;
}

domain::device::Device full_domain_device() {
  domain::device::Device d;
  d.uuid = {1, 2, 3, 4, 5, 6};
  d.transport = Transport::UdpMux;
  d.capabilities = 0xA5;
  d.firmware_version = {7, 8, 9};
  d.events_transport = EventsTransport::Bluetooth;
  d.events_connected = true;
  d.product_id = 0xBEEF;
  // The name goes through set_name, not a field assignment. That way the expected device is built
  // the same way the conversion under test builds it.
  domain::device::set_name(d, "scope \xC3\xA9");
  return d;
}

// Each case changes one field of a full wire device. The matching change to the full domain device
// is the expected result, which shows that too-wide wire values are cut down rather than refused.
TEST(DeviceConversion, InNarrowsSilently) {
  struct Case {
    const char* what;
    std::function<void(Device&)> wire;
    std::function<void(domain::device::Device&)> expected;
  };
  // The lambdas below capture this by reference. They only run inside the loop while it is still
  // alive.
  const std::string forty(40, 'n');
  const Case cases[] = {
      {"every field", [](Device&) {}, [](domain::device::Device&) {}},
      {"8-byte uuid",
       [](Device& w) {
         // Only the first 6 of the 8 bytes are kept: {9,8,7,6,5,4}.
         w.uuid = bytes({9, 8, 7, 6, 5, 4, 3, 2});
       },
       [](domain::device::Device& d) { d.uuid = {9, 8, 7, 6, 5, 4}; }},
      {"4-byte uuid",
       [](Device& w) {
         // A short uuid is padded with zeros at the end up to 6 bytes.
         w.uuid = bytes({9, 8, 7, 6});
       },
       [](domain::device::Device& d) { d.uuid = {9, 8, 7, 6, 0, 0}; }},
      {"40-byte name", [&](Device& w) { w.name = forty; },
       [&](domain::device::Device& d) {
         // A 40-byte name keeps its first 32 bytes.
         domain::device::set_name(d, forty.substr(0, 32));
       }},
      {"product id", [](Device& w) { w.product_id = 0x12345; },
       [](domain::device::Device& d) { d.product_id = 0x2345; }},
      {"capabilities", [](Device& w) { w.capabilities = 0x1FF; },
       [](domain::device::Device& d) { d.capabilities = 0xFF; }},
      {"firmware parts",
       [](Device& w) {
         // Each part keeps its low 16 bits: 0x10001 gives 1, 0x20002 gives 2, 0x30003 gives 3.
         w.firmware_version = FirmwareVersion{0x10001, 0x20002, 0x30003};
       },
       [](domain::device::Device& d) {
         d.firmware_version = {1, 2, 3};
       }},
      {"firmware 0.0.0",
       [](Device& w) { w.firmware_version = FirmwareVersion{}; },
       [](domain::device::Device& d) { d.firmware_version = {}; }},
      {"firmware absent", [](Device& w) { w.firmware_version.reset(); },
       [](domain::device::Device& d) { d.firmware_version = {}; }},
      {"lowest enums",
       [](Device& w) {
         // Value 0 of each enum must map to the first domain value, not be refused.
         w.transport = kTransportUsb;
         w.events_transport = kEventsWired;
       },
       [](domain::device::Device& d) {
         d.transport = Transport::Usb;
         d.events_transport = EventsTransport::Wired;
       }},
  };
  // Every case starts again from fresh full devices. So only the field that case changes can
  // differ.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Device wire = full_wire_device();
    c.wire(wire);
    domain::device::Device expected = full_domain_device();
    c.expected(expected);
    Converted<domain::device::Device> got = to_domain(wire);
    // An ASSERT failure ends the whole test, not just this case. SCOPED_TRACE and the error text
    // show which case stopped it.
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, expected);
  }
}

TEST(DeviceConversion, Out) {
  // The full devices are exact images of each other, so converting out must give back the full
  // wire device.
  EXPECT_EQ(to_wire(full_domain_device()), full_wire_device());

  // A zero version goes out absent; any other, even 0.0.1, stays present.
  domain::device::Device d = full_domain_device();
  // A domain version of {0,0,0} goes out as an absent version. Together with the "firmware absent"
  // case above, this makes absent and 0.0.0 the same on both sides.
  d.firmware_version = {0, 0, 0};
  EXPECT_EQ(to_wire(d).firmware_version, std::nullopt);
  d.firmware_version = {0, 0, 1};
  EXPECT_EQ(to_wire(d).firmware_version, (FirmwareVersion{0, 0, 1}));

  // A name cut inside a character is not UTF-8 and goes out empty.
  Device cut = full_wire_device();
  // This name is 31 'a' bytes plus a 2-byte character, 33 bytes in all. The 32-byte cut on the way
  // in keeps only the character's first byte, so the stored name is not valid UTF-8 and goes out
  // as "".
  cut.name = std::string(31, 'a') + "\xC3\xA9";
  Converted<domain::device::Device> in = to_domain(cut);
  ASSERT_TRUE(in);
  EXPECT_EQ(to_wire(*in).name, "");
  // With 40 single-byte characters, the same 32-byte cut lands on a character boundary and the
  // name goes out intact.
  cut.name = std::string(40, 'a');
  EXPECT_EQ(to_wire(*to_domain(cut)).name, std::string(32, 'a'));
}

TEST(DeviceConversion, ListKeepsTheHubsOrder) {
  DeviceListReply reply;
  // A default wire device is included to check that it converts to a default domain device and
  // that the list order is kept.
  reply.device_list = {full_wire_device(), Device{}};
  auto got = to_domain(reply);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<domain::device::Device>{
                      full_domain_device(), domain::device::Device{}}));
}

// Wraps one device-event kind in an Event from a valid device.
template <typename Kind>
Event device_event(Kind kind) {
  // The device is always the full wire device. Each test then only varies the event kind.
  DeviceEvent e;
  e.device = full_wire_device();
  e.kind = std::move(kind);
  return Event{std::move(e)};
}

TrackingEvent full_tracking() {
  TrackingEvent t;
  t.timestamp = 11;
  t.aimpoint = Vector2{0.5f, -0.5f};
  // The nine rotation values and three translation values are distinct. A swapped or transposed
  // element would therefore show up as a mismatch.
  t.pose = Pose{Matrix3x3{1, 2, 3, 4, 5, 6, 7, 8, 9}, Matrix3x1{10, 20, 30}};
  t.distance = 2.5f;
  t.screen_id = 3;
  return t;
}

AccelerometerEvent full_accelerometer() {
  return {12, Vector3{1, 2, 3}, Vector3{4, 5, 6}, Vector3{7, 8, 9}};
}

// 98 data bytes 0 to 97 follow a 4-byte header. In that header, 0x14 is the 20 and 0xAB, 3 are the
// VendorPacket fields expected below, and 0x62 is 98, the data count.
std::string vendor_packet_bytes() {
  std::string data;
  for (int i = 0; i < 98; ++i) data.push_back(static_cast<char>(i));
  return "\x14\xAB\x03\x62"s + data + "\x00"s;
}

TEST(EventConversion, EveryKindByName) {
  // The data array is filled to match vendor_packet_bytes byte for byte.
  domain::VendorPacket vendor{0xAB, 3, {}};
  for (int i = 0; i < 98; ++i) vendor.data[i] = static_cast<uint8_t>(i);
  domain::TrackingEvent tracking{11,
                                 {0.5f, -0.5f},
                                 {{{1, 2, 3, 4, 5, 6, 7, 8, 9}}, {10, 20, 30}},
                                 2.5f,
                                 3};

  struct Case {
    const char* what;
    Event wire;
    domain::DeviceEventKind expected;
  };
  // The two pairing cases show that the wire's two strings come out in the opposite order in the
  // domain, and that the address is cut or zero-padded to 6 bytes. For the battery case, 300 keeps
  // its low 8 bits: 300 - 256 = 44.
  const Case cases[] = {
      {"accelerometer", device_event(full_accelerometer()),
       domain::AccelerometerEvent{12, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
      {"tracking", device_event(full_tracking()), tracking},
      {"impact", device_event(ImpactEvent{13}), domain::ImpactEvent{13}},
      {"vendor packet", device_event(PacketEvent{vendor_packet_bytes()}),
       domain::PacketEvent{{20, vendor}}},
      {"other packet", device_event(PacketEvent{"\x08\x07"s}),
       domain::PacketEvent{{8, {}}}},
      {"zero result", device_event(ZeroResultEvent{true}),
       domain::ZeroResult{true}},
      {"save zero result", device_event(SaveZeroResultEvent{true}),
       domain::SaveZeroResult{true}},
      {"capabilities changed", device_event(CapabilitiesChangedEvent{}),
       domain::CapabilitiesChanged{}},
      {"pairing result, long address",
       device_event(PairingResultEvent{true, bytes({1, 2, 3, 4, 5, 6, 7, 8}),
                                       "err", "peer"}),
       domain::PairingResult{true, {1, 2, 3, 4, 5, 6}, "peer", "err"}},
      {"pairing result, short address",
       device_event(PairingResultEvent{false, bytes({1, 2}), "", ""}),
       domain::PairingResult{false, {1, 2, 0, 0, 0, 0}, "", ""}},
      {"battery", device_event(BatteryEvent{300, true}),
       domain::BatteryEvent{44, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = to_domain(c.wire);
    ASSERT_TRUE(got) << got.error().text;
    ASSERT_TRUE(got->has_value());
    // Every case expects a DeviceEvent carrying the converted full device and the case's kind.
    EXPECT_EQ(**got, domain::Event(domain::DeviceEvent{full_domain_device(),
                                                       c.expected}));
  }

  // The dongle result is a top-level event, not a device event. Its 3-byte address is padded to 6,
  // and its two strings swap places like the device pairing result.
  DonglePairingResultEvent dongle{"dongle", true, bytes({1, 2, 3}), "e", "p"};
  auto got = to_domain(Event{dongle});
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, domain::Event(domain::DonglePairingResult{
                       "dongle", true, {1, 2, 3, 0, 0, 0}, "p", "e"}));
}

// Every case here must convert successfully to "no event" (nullopt) rather than to a refusal.
TEST(EventConversion, NoEvent) {
  DeviceEvent without_device;
  without_device.kind = ImpactEvent{1};
  // A default TrackingEvent has no aimpoint or pose, which would be refused in a device event.
  // Here it yields nothing because the missing device ends the conversion first.
  DeviceEvent refusable_without_device;  // never looked at
  refusable_without_device.kind = TrackingEvent{};
  DeviceEvent without_kind;
  without_kind.device = full_wire_device();

  // A kind only in the unused fields 5 or 6, as the hub would send it:
  // device (field 1, empty) then field 5 or 6.
  auto decoded = [](std::string in) {
    Event e;
    DecodeFailure failure;
    EXPECT_TRUE(decode(in, e, failure)) << failure.text();
    return e;
  };

  const std::pair<const char*, Event> cases[] = {
      {"no member", Event{}},
      {"device event without device", Event{without_device}},
      {"refusable kind without device", Event{refusable_without_device}},
      {"device event without kind", Event{without_kind}},
      {"kind in field 5", decoded(bytes({0x0A, 0x04, 0x0A, 0x00, 0x2A, 0x00}))},
      {"kind in field 6", decoded(bytes({0x0A, 0x04, 0x0A, 0x00, 0x30, 0x01}))},
  };
  // A case that converted with an error would fail the ASSERT. One that produced an event would
  // fail the EXPECT.
  for (const auto& [what, event] : cases) {
    SCOPED_TRACE(what);
    auto got = to_domain(event);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, std::nullopt);
  }
}

TEST(WireConversion, RefusalsNameWhatWasRefused) {
  auto device_with = [](std::function<void(Device&)> change) {
    Device d = full_wire_device();
    change(d);
    return d;
  };
  auto text = [](const auto& converted) {
    // A conversion that wrongly succeeds yields "(converted)". That fails the comparison with a
    // readable value instead of touching error() on a success.
    return converted ? "(converted)"s : converted.error().text;
  };
  auto device_text = [&](std::function<void(Device&)> change) {
    return text(to_domain(device_with(change)));
  };
  auto event_text = [&](auto kind) {
    return text(to_domain(device_event(kind)));
  };
  auto accessory_text = [&](std::function<void(AccessoryStatus&)> change) {
    // A valid status: type kMantisX and a single feature 0.
    AccessoryStatus status{AccessoryInfo{"mag", kMantisX, 0, {0}}, true};
    change(status);
    AccessoryMapReply reply;
    // Entry 1 is a valid default accessory. This shows the refusal comes from the altered second
    // entry and still names it.
    reply.accessory_map = {{1, AccessoryStatus{AccessoryInfo{}, false}},
                           {2, status}};
    return text(to_domain(reply));
  };
  auto screen_text = [&](std::function<void(ScreenInfoReply&)> change) {
    ScreenInfoReply reply{
        1, ScreenBounds{Vector2{}, Vector2{}, Vector2{}, Vector2{}}};
    change(reply);
    return text(to_domain(reply));
  };

  // The packet decoder must refuse these bytes. Its own message is then expected inside the
  // PacketEvent refusal, so this test does not repeat the decoder's wording.
  const std::string bad_packet = "\x15\x00"s;
  PacketDecodeError packet_error;
  ASSERT_FALSE(decode_packet(bad_packet, &packet_error));

  const std::string kPrefix = "invalid hub message: ";
  struct Case {
    std::string got;
    std::string expected;
  };
  // Enum fields are checked at both ends: values just past the highest valid one, -1, and
  // INT32_MIN. A bad device inside a list or an event gives the same message as a bare device.
  const Case cases[] = {
      {device_text([](Device& d) { d.transport = 3; }),
       "Device.transport value 3 is out of range"},
      {device_text([](Device& d) { d.transport = -1; }),
       "Device.transport value -1 is out of range"},
      {device_text([](Device& d) { d.events_transport = 2; }),
       "Device.events_transport value 2 is out of range"},
      {device_text([](Device& d) { d.events_transport = INT32_MIN; }),
       "Device.events_transport value -2147483648 is out of range"},
      {text(to_domain(
           DeviceListReply{{full_wire_device(),
                            device_with([](Device& d) { d.transport = 7; })}})),
       "Device.transport value 7 is out of range"},
      {text(to_domain(Event{DeviceEvent{
           device_with([](Device& d) { d.transport = 7; }), ImpactEvent{}}})),
       "Device.transport value 7 is out of range"},

      {event_text([] {
         auto a = full_accelerometer();
         a.acceleration.reset();
         return a;
       }()),
       "AccelerometerEvent without acceleration"},
      {event_text([] {
         auto a = full_accelerometer();
         a.angular_velocity.reset();
         return a;
       }()),
       "AccelerometerEvent without angular_velocity"},
      {event_text([] {
         auto a = full_accelerometer();
         a.euler_angles.reset();
         return a;
       }()),
       "AccelerometerEvent without euler_angles"},
      {event_text([] {
         auto t = full_tracking();
         t.aimpoint.reset();
         return t;
       }()),
       "TrackingEvent without aimpoint"},
      {event_text([] {
         auto t = full_tracking();
         t.pose.reset();
         return t;
       }()),
       "TrackingEvent without pose"},
      {event_text([] {
         auto t = full_tracking();
         t.pose->rotation.reset();
         return t;
       }()),
       "Pose without rotation"},
      {event_text([] {
         auto t = full_tracking();
         t.pose->translation.reset();
         return t;
       }()),
       "Pose without translation"},
      {event_text(PacketEvent{bad_packet}),
       "PacketEvent bytes do not decode: " + packet_error.message()},

      {accessory_text([](AccessoryStatus& s) { s.accessory.reset(); }),
       "AccessoryStatus without accessory"},
      {accessory_text([](AccessoryStatus& s) { s.accessory->ty = 2; }),
       "AccessoryInfo.ty value 2 is out of range"},
      {accessory_text([](AccessoryStatus& s) { s.accessory->ty = -1; }),
       "AccessoryInfo.ty value -1 is out of range"},
      {accessory_text([](AccessoryStatus& s) {
         s.accessory->features = {0, 1};
       }),
       "AccessoryInfo.features value 1 is out of range"},

      {screen_text([](ScreenInfoReply& r) { r.bounds.reset(); }),
       "ScreenInfoReply without bounds"},
      {screen_text([](ScreenInfoReply& r) { r.bounds->tl.reset(); }),
       "ScreenBounds without tl"},
      {screen_text([](ScreenInfoReply& r) { r.bounds->tr.reset(); }),
       "ScreenBounds without tr"},
      {screen_text([](ScreenInfoReply& r) { r.bounds->br.reset(); }),
       "ScreenBounds without br"},
      {screen_text([](ScreenInfoReply& r) { r.bounds->bl.reset(); }),
       "ScreenBounds without bl"},
  };
  // Every refusal text starts with the same prefix followed by the case's expected text.
  for (const Case& c : cases) EXPECT_EQ(c.got, kPrefix + c.expected);
}

TEST(AccessoryConversion, MapIn) {
  AccessoryMapReply reply;
  // The first two keys differ only above the low 48 bits, so both narrow to the same 6-byte
  // address. The expected map holds only the "mag" entry for it.
  reply.accessory_map = {
      {0x0000'1122'3344'5566,
       {AccessoryInfo{"first", kDryFireMag, 9, {0, 0}}, false}},
      {0xFFFF'1122'3344'5566,
       {AccessoryInfo{"mag", kMantisX, 42, {0, 0}}, true}},
      {0x0000'0000'0000'0001,
       {AccessoryInfo{"bare", kDryFireMag, 0, {}}, false}},
  };
  auto got = to_domain(reply);
  ASSERT_TRUE(got) << got.error().text;
  // Address bytes run from least significant up: 0x...5566 becomes {0x66, 0x55, ...} and key 1
  // becomes {1,0,0,0,0,0}. Duplicate features {0,0} become the single Default, and no features
  // stay empty.
  const domain::AccessoryMap expected = {
      {{0x66, 0x55, 0x44, 0x33, 0x22, 0x11},
       {{"mag",
         domain::AccessoryType::MantisX,
         42,
         {domain::AccessoryFeature::Default}},
        true}},
      {{1, 0, 0, 0, 0, 0},
       {{"bare", domain::AccessoryType::DryFireMag, 0, {}}, false}},
  };
  EXPECT_EQ(*got, expected);
}

TEST(AccessoryConversion, InfoMapOut) {
  const domain::AccessoryInfoMap map = {
      {{0x66, 0x55, 0x44, 0x33, 0x22, 0x11},
       {"mag",
        domain::AccessoryType::MantisX,
        42,
        {domain::AccessoryFeature::Default}}},
  };
  const std::vector<std::pair<uint64_t, AccessoryInfo>> expected = {
      {0x1122'3344'5566, AccessoryInfo{"mag", kMantisX, 42, {0}}}};
  EXPECT_EQ(to_wire(map), expected);

  const domain::AccessoryInfoMap featureless = {
      {{0, 0, 0, 0, 0, 0xFF}, {"x", domain::AccessoryType::DryFireMag, 0, {}}}};
  const std::vector<std::pair<uint64_t, AccessoryInfo>> expected_featureless = {
      {0xFF00'0000'0000, AccessoryInfo{"x", kDryFireMag, 0, {}}}};
  EXPECT_EQ(to_wire(featureless), expected_featureless);
}

TEST(ScreenConversion, CornersByFieldAndNarrowId) {
  // id 256; field 1 tl (5,6), field 2 tr (7,8), field 3 (1,2), field 4 (3,4).
  auto corner = [](int field, float x, float y) {
    // The key for a length-delimited field, then length 10 (1+4+1+4). Two 4-byte floats follow,
    // each after a one-byte key, copied in host byte order.
    std::string out = bytes({field << 3 | 2, 10, 0x0D});
    out.append(reinterpret_cast<const char*>(&x), 4);
    out += '\x15';
    out.append(reinterpret_cast<const char*>(&y), 4);
    return out;
  };
  std::string bounds =
      corner(1, 5, 6) + corner(2, 7, 8) + corner(3, 1, 2) + corner(4, 3, 4);
  std::string in =
      bytes({0x08, 0x80, 0x02, 0x12, static_cast<int>(bounds.size())}) + bounds;
  ScreenInfoReply reply;
  DecodeFailure failure;
  ASSERT_TRUE(decode(in, reply, failure)) << failure.text();

  auto got = to_domain(reply);
  ASSERT_TRUE(got) << got.error().text;
  // Id 256 keeps its low 8 bits, 0. Field 3 becomes br and field 4 becomes bl, so ScreenInfo's
  // fourth and fifth members are bl then br.
  EXPECT_EQ(*got, (domain::ScreenInfo{0, {5, 6}, {7, 8}, {3, 4}, {1, 2}}));
  EXPECT_EQ(got->br, (domain::Vector2{1, 2}));
  EXPECT_EQ(got->bl, (domain::Vector2{3, 4}));

  reply.id = 0x1FF;
  // 0x1FF keeps its low 8 bits, 0xFF.
  EXPECT_EQ(to_domain(reply)->id, 0xFF);
}

TEST(ReplyValueConversion, Narrowing) {
  // (1 << 16) + 5 is 65541, and keeping the low 16 bits leaves 5. 65535 is the largest value that
  // passes unchanged.
  EXPECT_EQ(shot_delay_ms(GetShotDelayReply{(1u << 16) + 5}), 5);
  EXPECT_EQ(shot_delay_ms(GetShotDelayReply{65535}), 65535);
  EXPECT_EQ(shot_delay_ms(ResetShotDelayReply{(1u << 16) + 5}), 5);
  EXPECT_EQ(register_value(ReadRegisterReply{0x1FF}), 0xFF);
}

// uuid 1..6, UsbMux, name "d": fields 1, 2 and 8 of a Device.
domain::device::Device small_device() {
  domain::device::Device d;
  d.uuid = {1, 2, 3, 4, 5, 6};
  d.transport = Transport::UsbMux;
  domain::device::set_name(d, "d");
  return d;
}
// 13 bytes: 2 + 6 for the uuid, 2 for the transport, 3 for the name.
const std::string kSmallDevice =
    bytes({0x0A, 0x06, 1, 2, 3, 4, 5, 6, 0x10, 0x01, 0x42, 0x01, 'd'});
// The wrapper puts the device in field 1. Its length byte 0x0D is the 13 bytes of kSmallDevice.
const std::string kWrappedSmallDevice = bytes({0x0A, 0x0D}) + kSmallDevice;

TEST(RequestAssembly, EncodedBytes) {
  const domain::device::Device d = small_device();
  struct Case {
    const char* what;
    std::string got;
    std::string expected;
  };
  // Some requests encode the bare device and others the wrapped one. A zero shot delay adds no
  // bytes after the device. The zero request always encodes translation and target, even empty
  // ones.
  const Case cases[] = {
      {"empty", encode_to_string(empty_request()), ""},
      // The bare device and the DeviceRequest wrapper.
      {"reset zero", encode_to_string(reset_zero_request(d)), kSmallDevice},
      {"get shot delay", encode_to_string(get_shot_delay_request(d)),
       kSmallDevice},
      {"reset shot delay", encode_to_string(reset_shot_delay_request(d)),
       kSmallDevice},
      {"save shot delay", encode_to_string(save_shot_delay_request(d)),
       kSmallDevice},
      {"flash settings", encode_to_string(flash_settings_request(d)),
       kWrappedSmallDevice},
      {"subscribe shot delay",
       encode_to_string(subscribe_shot_delay_request(d)), kWrappedSmallDevice},
      // A default device still sends its 6 uuid bytes, all zero.
      {"default device", encode_to_string(flash_settings_request({})),
       bytes({0x0A, 0x08, 0x0A, 0x06, 0, 0, 0, 0, 0, 0})},
      // Narrow arguments widen as unsigned numbers.
      {"write vendor",
       encode_to_string(write_vendor_request(d, 0xAB, "\x00\xFF"s)),
       kWrappedSmallDevice + bytes({0x10, 0xAB, 0x01, 0x1A, 0x02, 0x00, 0xFF})},
      {"read register", encode_to_string(read_register_request(d, 0xFF, 0, 1)),
       kWrappedSmallDevice + bytes({0x10, 0xFF, 0x01, 0x20, 0x01})},
      {"write register",
       encode_to_string(write_register_request(d, 1, 2, 3, 0x80)),
       kWrappedSmallDevice +
           bytes({0x10, 0x01, 0x18, 0x02, 0x20, 0x03, 0x28, 0x80, 0x01})},
      {"set shot delay", encode_to_string(set_shot_delay_request(d, 65535)),
       kWrappedSmallDevice + bytes({0x10, 0xFF, 0xFF, 0x03})},
      {"set shot delay 0", encode_to_string(set_shot_delay_request(d, 0)),
       kWrappedSmallDevice},
      {"screen info", encode_to_string(get_screen_info_by_id_request(0xFF)),
       bytes({0x08, 0xFF, 0x01})},
      // Zero: translation and target always present, no tracking event.
      {"zero, zero vectors",
       encode_to_string(zero_request(d, {0, 0, 0}, {0, 0})),
       kWrappedSmallDevice + bytes({0x12, 0x00, 0x1A, 0x00})},
      {"zero", encode_to_string(zero_request(d, {0, 1, 0}, {0, -2})),
       kWrappedSmallDevice + bytes({0x12, 0x05, 0x15, 0x00, 0x00, 0x80, 0x3F,
                                    0x1A, 0x05, 0x15, 0x00, 0x00, 0x00, 0xC0})},
      {"update accessory info map",
       encode_to_string(update_accessory_info_map_request(
           {{{1, 0, 0, 0, 0, 0},
             {"a",
              domain::AccessoryType::MantisX,
              0,
              {domain::AccessoryFeature::Default}}}})),
       bytes({0x0A, 0x0C, 0x08, 0x01, 0x12, 0x08, 0x0A, 0x01, 'a', 0x10, 0x01,
              0x22, 0x01, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.expected);
  }
  // With no tracking event argument, zero_request leaves the field absent rather than sending an
  // empty one.
  EXPECT_EQ(zero_request(d, {}, {}).tracking_event, std::nullopt);
}

}  // namespace
}  // namespace vorlin::service_interface
